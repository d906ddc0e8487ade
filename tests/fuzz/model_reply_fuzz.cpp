// Model-information replies from the serial line, as the image selection
// reads them: no reply may read or write outside its bytes or the 260-byte
// work buffer, and a name taken from the reply stays within 19 characters.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "selection/ImageSelection.h"
#include "selection/ModelReply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size copy, so that reading past the reply is caught.
    std::vector<std::uint8_t> reply(data, data + size);
    const int length = static_cast<int>(reply.size());

    selection::ModelReply model;
    if (selection::ParseModelReply(reply.data(), length, model)) {
        if (std::strlen(model.name.data()) > 19) std::abort();
    }

    // The whole choice with no libraries in the folder: the default results
    // and the report text.
    selection::SelectionSettings settings;
    settings.programFolder = "/nonexistent-model-reply-fuzz/";
    std::string imageFile = "x.bin";
    std::uint8_t oldType = 0, ispErase = 0;
    if (selection::ChooseImageFile(settings, imageFile, nullptr, reply.data(), length, &oldType,
                                   &ispErase) != -1)
        std::abort();
    // A reply that was read always empties the choice; no library, no erase.
    if (length > 0 && (!imageFile.empty() || ispErase != 0)) std::abort();
    return 0;
}
