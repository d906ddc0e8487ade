#include "zanupdate/ZanUpdateApp.h"

#include <cstring>

#include "codebook/LibraryFolder.h"
#include "zanupdate/HandoverFlag.h"
#include "zanupdate/RuleLookup.h"
#include "zanupdate/SystemAccess.h"

namespace zanupdate {

bool CZanUpdateApp::InitInstance() {
    m_strFolder = codebook::OwnFolder();
    return !m_strFolder.empty();
}

bool CZanUpdateApp::RuleLookup(const char* name, std::int32_t version, std::int32_t hwVersion) {
    m_strChoice = FindImageFile(name, version, hwVersion);
    return IsImageFileName(m_strChoice);
}

std::int16_t CZanUpdateApp::GetUpdateFileName(std::int32_t version, std::int32_t hwVersion,
                                              const char* name, char* fileName) {
    // Answers without disturbing the choice a host made through McuUpdate or
    // IsNeedMcuUpdate.
    const std::string saved = m_strChoice;
    RuleLookup(name, version, hwVersion);
    std::int16_t result = -1;
    if (!m_strChoice.empty() && fileName != nullptr) {
        std::memcpy(fileName, m_strChoice.c_str(), m_strChoice.size() + 1);
        result = 0;
    }
    m_strChoice = saved;
    return result;
}

std::int16_t CZanUpdateApp::GetIspEraseEnable(std::int32_t version, std::int32_t,
                                              const char* name) const {
    return IspEraseWanted(name, version) ? 1 : -1;
}

std::int16_t CZanUpdateApp::IsNeedMcuUpdate(std::int32_t version, std::int32_t hwVersion,
                                            const char* name) {
    if (static_cast<std::int16_t>(version & 0xFFFF) >= 22) return 0;
    return RuleLookup(name, version, hwVersion) ? 1 : 0;
}

std::int16_t CZanUpdateApp::McuUpdate(std::int32_t version, std::int32_t hwVersion,
                                      const char* name, std::int32_t port, std::int32_t baud) {
    RuleLookup(name, version, hwVersion);
    // Without its own folder the library would write into and start from
    // whatever the working folder is; it does neither.
    if (m_strFolder.empty()) return 1;
    WriteHandoverFlag(m_strFolder + kFlagFileName,
                      BuildHandoverFlag(LocalNow(), port, baud, m_strChoice));
    StartUpdater(m_strFolder);
    return 1;
}

void ExitInstance() { TerminateFirstOwnProcessNamed("quil.exe"); }

}  // namespace zanupdate
