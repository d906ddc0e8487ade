// Image selection operations of the application object: they hand the
// application's settings and hand-over state to the selection subsystem.
#include "app/UpdateApp.h"
#include "selection/ImageSelection.h"
#include "selection/LibraryQueries.h"
#include "selection/ModelReply.h"

namespace {

void RecordModel(CRunFactsStore& store, const selection::ModelReply& seen) {
    store.Update([&seen](RunFacts& facts) {
        facts.modelRead = true;
        facts.modelCode = seen.hasName ? 0 : seen.code;
        facts.modelName = seen.name.data();
        facts.firmwareVersion = seen.version;
        facts.firmwareVersionReported = seen.versionMarked;
        facts.hardwareVersion = seen.hwVersion;
    });
}

}  // namespace

void CUpdateApp::SaveCommData(const std::uint8_t* request, int requestLength,
                              const std::uint8_t* reply, int replyLength) const {
    selection::SaveCommData(m_strFolder, request, requestLength, reply, replyLength);
}

int CUpdateApp::ChooseImageFile(const RunOptions& run, std::string& imageFile,
                                CRunFactsStore& facts, const std::uint8_t* reply, int replyLength,
                                std::uint8_t* oldType, std::uint8_t* ispErase,
                                platform::UserMessage* error) const {
    selection::SelectionSettings settings;
    settings.programFolder = m_strFolder;
    settings.handover = run.handover;
    settings.hasBinfile = run.fixedImage;
    if (run.fixedImage) settings.binfile = run.imageFile;
    settings.old18 = m_old18 != 0;
    selection::ModelReply seen;
    const int result = selection::ChooseImageFile(settings, imageFile, error, reply, replyLength,
                                                  oldType, ispErase, &seen);
    if (reply != nullptr && replyLength > 0) RecordModel(facts, seen);
    return result;
}

void CUpdateApp::NoteModel(const std::uint8_t* reply, int replyLength,
                           CRunFactsStore& facts) const {
    selection::ModelReply model;
    if (!selection::ParseModelReply(reply, replyLength, model)) return;
    if (!model.hasName) selection::LookupModelName(m_strFolder, model.code, model.name.data());
    model.name.back() = '\0';
    RecordModel(facts, model);
}
