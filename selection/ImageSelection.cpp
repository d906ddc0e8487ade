#include "selection/ImageSelection.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/PrintableText.h"
#include "platform/ReplaceFile.h"
#include "selection/LibraryQueries.h"
#include "selection/ModelReply.h"

namespace selection {

namespace {

bool FileExists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

void SetError(platform::UserMessage* error, const std::string& text) {
    if (error != nullptr) *error = platform::ErrorMessage(text);
}

void SetFlag(std::uint8_t* flag, bool value) {
    if (flag != nullptr) *flag = value ? 1 : 0;
}

}  // namespace

std::string ImagePathInFolder(const std::string& programFolder, const std::string& name) {
    if (std::filesystem::path(name).is_absolute()) return name;
    return programFolder + name;
}

int ChooseImageFile(const SelectionSettings& settings, std::string& imageFile,
                    platform::UserMessage* error, const std::uint8_t* reply, int replyLength,
                    std::uint8_t* oldType, std::uint8_t* ispErase, ModelReply* seen) {
    // The host program chose the image already; the flag file named it.
    if (settings.handover) return 0;

    if (settings.hasBinfile) {
        if (seen != nullptr) ParseModelReply(reply, replyLength, *seen);
        imageFile = settings.binfile;
        SetFlag(oldType, settings.old18);
        SetFlag(ispErase, false);
        if (FileExists(ImagePathInFolder(settings.programFolder, imageFile))) return 0;
        imageFile.clear();
        SetError(error, "can't find bin file!");
        return -1;
    }

    ModelReply model;
    if (!ParseModelReply(reply, replyLength, model)) return -1;
    if (!model.hasName) LookupModelName(settings.programFolder, model.code, model.name.data());
    // The library copies at most 50 characters, but the buffer crosses a
    // boundary: make sure it stays terminated whatever came back.
    model.name.back() = '\0';
    const std::string name(model.name.data());
    if (seen != nullptr) *seen = model;

    SetFlag(oldType, name.find("18") != std::string::npos && name.find("-U") == std::string::npos);
    SetFlag(ispErase, QueryIspErase(settings.programFolder, model.name.data(), model.version,
                                    model.hwVersion));

    imageFile.clear();
    std::array<char, 260> fileName{};
    const std::int16_t result = QueryImageFileName(settings.programFolder, model.name.data(),
                                                   model.version, model.hwVersion, fileName.data());
    fileName.back() = '\0';
    if (fileName[0] != '\0') imageFile = fileName.data();

    // The name comes from the PLC: shown escaped, so that no control sequence
    // in it reaches a terminal or a message box.
    std::string text = (name.empty() ? "model code:" + std::to_string(model.code)
                                     : "model:" + platform::PrintableText(name)) +
                       ",ver:" + std::to_string(model.version) +
                       ",hwver:" + std::to_string(model.hwVersion) + ",";

    if (imageFile.empty() || result != 0) {
        SetError(error, text + "can't find its bin file!");
        return -1;
    }
    if (FileExists(settings.programFolder + imageFile)) return 0;

    text += "corresponding to file: " + imageFile + ",BUT this file does not exist!";
    imageFile.clear();
    SetError(error, text);
    return -1;
}

void SaveCommData(const std::string& programFolder, const std::uint8_t* request, int requestLength,
                  const std::uint8_t* reply, int replyLength) {
    // Each side is kept in a 260-byte field; a longer one is cut there and its
    // stored length says how much was kept, so the record stays consistent.
    const auto keep = [](const std::uint8_t* data, int length) {
        return data == nullptr ? 0 : std::clamp(length, 0, 260);
    };
    const int requestKept = keep(request, requestLength);
    const int replyKept = keep(reply, replyLength);

    std::array<std::uint8_t, kCommDataSize> record{};
    const auto putLength = [&record](std::size_t offset, int value) {
        const auto v = static_cast<std::uint32_t>(value);
        for (int i = 0; i < 4; ++i) record[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    putLength(0, requestKept);
    putLength(4, replyKept);
    if (requestKept > 0) std::memcpy(&record[8], request, static_cast<std::size_t>(requestKept));
    if (replyKept > 0) std::memcpy(&record[268], reply, static_cast<std::size_t>(replyKept));

    std::FILE* file = platform::OpenToReplace(programFolder + kCommDataFile);
    if (file == nullptr) return;
    std::fwrite(record.data(), 1, record.size(), file);
    std::fclose(file);
}

}  // namespace selection
