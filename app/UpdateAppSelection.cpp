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
        facts.hardwareVersion = seen.hwVersion;
    });
}

}  // namespace

void CUpdateApp::SaveCommData(const std::uint8_t* request, int requestLength,
                              const std::uint8_t* reply, int replyLength) {
    selection::SaveCommData(m_strFolder, request, requestLength, reply, replyLength);
}

int CUpdateApp::ChooseImageFile(const std::uint8_t* reply, int replyLength, std::uint8_t* oldType,
                                std::uint8_t* ispErase, platform::UserMessage* error) {
    selection::SelectionSettings settings;
    settings.programFolder = m_strFolder;
    settings.handover = m_bHandover != 0;
    settings.hasBinfile = m_hasBinfile != 0;
    settings.binfile = m_binfile;
    settings.old18 = m_old18 != 0;
    selection::ModelReply seen;
    const int result = selection::ChooseImageFile(settings, m_strImageFile, error, reply,
                                                  replyLength, oldType, ispErase, &seen);
    if (reply != nullptr && replyLength > 0) RecordModel(m_runFacts, seen);
    return result;
}

void CUpdateApp::NoteModel(const std::uint8_t* reply, int replyLength) {
    selection::ModelReply model;
    if (!selection::ParseModelReply(reply, replyLength, model)) return;
    if (!model.hasName) selection::LookupModelName(m_strFolder, model.code, model.name.data());
    model.name.back() = '\0';
    RecordModel(m_runFacts, model);
}
