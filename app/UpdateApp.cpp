#include "app/UpdateApp.h"

#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "config/CheckedIni.h"
#include "config/IniReader.h"
#include "platform/Files.h"
#include "platform/ProgramPath.h"
#include "selection/ImageSelection.h"

namespace {

// Name of the trace channel handed to OpenTrace (which does not use it).
constexpr const char kTraceChannelName[] = "OvekIPCTrace";

// "打开文件: " (opened file) in GBK.
constexpr const char kOpenedFile[] = "\xB4\xF2\xBF\xAA\xCE\xC4\xBC\xFE: ";
// "文件时差: " (file time difference) in GBK.
constexpr const char kFileTimeDiff[] = "\xCE\xC4\xBC\xFE\xCA\xB1\xB2\xEE: ";

constexpr std::size_t kFlagHeaderSize = 100;
// A hand-over flag file younger than this puts the program in hand-over.
constexpr std::uint32_t kHandoverFreshMs = 120000;

// The hand-over flag file as read at start-up; nothing is kept when any
// part of it is missing.
struct HandoverFlag {
    std::array<std::uint8_t, kFlagHeaderSize> header{};
    std::string imageFile;
};

// Reads the 100-byte header and the length-prefixed name (one byte below
// 255; 0xFF and a 16-bit little-endian length; 0xFF, 0xFFFF and a 32-bit
// little-endian length). False when the file is short or the length claims
// more bytes than the file holds, so a damaged file never allocates more than
// its own size.
bool ParseHandoverFlag(std::ifstream& in, std::uint64_t fileSize, HandoverFlag& flag) {
    auto readBytes = [&in](void* to, std::size_t n) {
        return static_cast<bool>(in.read(static_cast<char*>(to), static_cast<std::streamsize>(n)));
    };
    if (!readBytes(flag.header.data(), flag.header.size())) return false;
    std::uint64_t used = kFlagHeaderSize;

    std::uint8_t b8 = 0;
    if (!readBytes(&b8, 1)) return false;
    ++used;
    std::uint64_t length = b8;
    if (b8 == 0xFF) {
        std::uint8_t b16[2];
        if (!readBytes(b16, 2)) return false;
        used += 2;
        length = b16[0] | (b16[1] << 8);
        if (length == 0xFFFE) return false;  // wide-character text: never written for us
        if (length == 0xFFFF) {
            std::uint8_t b32[4];
            if (!readBytes(b32, 4)) return false;
            used += 4;
            length = std::uint64_t{b32[0]} | (std::uint64_t{b32[1]} << 8) |
                     (std::uint64_t{b32[2]} << 16) | (std::uint64_t{b32[3]} << 24);
        }
    }
    if (length > fileSize - used) return false;
    flag.imageFile.resize(static_cast<std::size_t>(length));
    if (length > 0 && !readBytes(flag.imageFile.data(), flag.imageFile.size())) return false;
    // The name is used as a C text: a zero byte ends it.
    flag.imageFile.resize(std::strlen(flag.imageFile.c_str()));
    return true;
}

// The flag file names an image beside the program: a plain file name. A
// path separator, a drive or a ".." would let the file point the updater at
// any image on the machine.
bool IsPlainFileName(const std::string& name) {
    if (name == "." || name == "..") return false;
    return name.find_first_of("/\\:") == std::string::npos;
}

bool ValidStamp(const platform::LocalTime& t) {
    return t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31 && t.hour <= 23 &&
           t.minute <= 59 && t.second <= 59;
}

}  // namespace

CUpdateApp::CUpdateApp(const platform::IClock& clock) : m_clock(clock) {}

bool CUpdateApp::StartUp(const std::string& programFolder) {
    m_strFolder = programFolder.empty() ? platform::ProgramFolder() : programFolder;
    if (m_strFolder.empty()) return false;
    // The settings, the libraries and the images are all looked up in this
    // folder: a relative one (--folder .) is taken from the current folder
    // once, here, so no reader resolves it against another.
    if (const std::filesystem::path given(m_strFolder); !given.is_absolute()) {
        std::error_code error;
        const auto full = std::filesystem::absolute(given, error).lexically_normal();
        if (!error) m_strFolder = full.string();
    }
    if (m_strFolder.back() != platform::kPathSeparator) m_strFolder += platform::kPathSeparator;

    CreateWorkFolders();
    ReadModelDefault();
    LoadSystemConfig("Open");
    OpenTrace(kTraceChannelName);
    for (const auto& note : m_configNotes) {
        std::fprintf(stderr, "%s\n", note.c_str());
        Trace((note + "\r\n").c_str());
    }
    m_bHandover = ReadHandoverFlag() ? 1 : 0;
    return true;
}

void CUpdateApp::ExitInstance(bool runSucceeded) {
    CloseTrace();
    if (m_bHandover && runSucceeded) {
        const std::string flag = FlagFilePath();
        if (platform::PathExists(flag)) platform::RemoveFile(flag);
    }
}

void CUpdateApp::CreateWorkFolders() {
    // Failure is ignored: nothing in the updater needs the folder to run.
    const std::string bak = m_strFolder + "Bak" + platform::kPathSeparator;
    if (!platform::FolderExists(bak)) platform::CreateFolder(bak);
}

void CUpdateApp::ReadModelDefault() {
    CIniReader ini(m_strFolder + "model_def.ini", 1);
    m_nModelIndex = ini::ToInt(ini.GetText("index", "MODEL_DEFAULT", "0"));
}

void CUpdateApp::LoadSystemConfig(const char* mode) {
    CIniReader ini(m_strFolder + "system_config.ini", 1);
    if (mode == nullptr || std::strcmp(mode, "Open") != 0) return;

    // A value that cannot be read gives the key's default, and a note says
    // so (start-up prints the notes and traces them).
    CCheckedIni config(ini, "system_config.ini", "config");
    m_freq = config.Float("freq", 11059.0f);
    m_bps = config.Int("bps", 9600, 1, 4000000);
    m_type = config.Int("type", 18, INT_MIN, INT_MAX);
    m_timeout = config.Int("timeout", 2000, 1, INT_MAX);
    m_getid = config.Int("getid", 0, INT_MIN, INT_MAX) != 0 ? 1 : 0;
    m_binfile = config.String("binfile");
    m_hasBinfile = m_binfile.empty() ? 0 : 1;
    m_old18 = config.Word("old18", "yes", "no");
    m_rtsDtr = config.Word("rts_dtr", "yes", "no");
    m_modifyBps = config.Word("modify_bps", "yes", "no");
    m_reset = config.Word("reset", "yes", "no");
    m_commSlow = config.Word("comm_fast", "no", "yes");
    m_bpsGoto = static_cast<unsigned int>(config.Int("bps_goto", 0, 0, 4000000));
    m_sendAhead = config.Word("send_ahead", "no", "yes") ? 0 : 1;
    m_bVerify = config.Word("verify", "yes", "no");
    m_bAllowCrp = config.Word("allow_crp", "yes", "no");
    m_bLargeBlocks =
        config.String("large_blocks").empty() ? -1 : config.Word("large_blocks", "yes", "no");
    m_ramFlasher = config.Word("ram_flasher", "yes", "no");
    m_ramFlasherBaud = config.Int("ram_flasher_baud", 115200, 1200, 921600);
    ReadTrustedKeys(config);
    m_bRequireSignature = config.Word("require_signature", "yes", "no");
    config.NoteUnreadKeys(ini.m_strFile);
    m_configNotes = config.Notes();
}

void CUpdateApp::ReadTrustedKeys(CCheckedIni& config) {
    const std::string keys = config.String("trusted_keys");
    std::vector<std::string> problems;
    m_trustedKeys = ParseMinisignKeys(keys, problems);
    for (const std::string& problem : problems) config.NoteLeftOut("trusted_keys", problem);
    if (keys.size() >= CIniReader::kValueLimit)
        config.NoteLeftOut("trusted_keys", "what follows its first " +
                                               std::to_string(CIniReader::kValueLimit) +
                                               " characters, the most a setting holds (four keys)");
}

bool CUpdateApp::ReadHandoverFlag() {
    const std::string path = FlagFilePath();
    if (!platform::PathExists(path)) return false;

    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;  // exists but unreadable: no hand-over
    const std::streamoff end = in.tellg();
    in.seekg(0);
    HandoverFlag flag;
    const bool complete =
        end >= 0 && in && ParseHandoverFlag(in, static_cast<std::uint64_t>(end), flag);
    in.close();

    Trace((std::string(kOpenedFile) + path + "\r\n").c_str());
    // A truncated or damaged file hands nothing over and leaves the
    // application's values as they were.
    if (!complete) return false;
    if (!IsPlainFileName(flag.imageFile)) {
        Trace(("no hand-over: the image name \"" + flag.imageFile +
               "\" is not a plain file name in the program folder\r\n")
                  .c_str());
        return false;
    }
    m_strImageFile = flag.imageFile;

    const auto& h = flag.header;
    platform::LocalTime stamp;
    stamp.year = 2000 + h[4];
    stamp.month = h[5];
    stamp.day = h[6];
    stamp.hour = h[7];
    stamp.minute = h[8];
    stamp.second = h[9];
    const std::uint32_t elapsed = platform::ElapsedMs(stamp, m_clock.Now());
    char line[64];
    std::snprintf(line, sizeof(line), "%s%d ms\r\n", kFileTimeDiff, static_cast<int>(elapsed));
    Trace(line);

    m_nHandoverPort = (h[10] << 8) | h[11];
    m_nHandoverBaud = (std::uint32_t{h[14]} << 24) | (std::uint32_t{h[15]} << 16) |
                      (std::uint32_t{h[16]} << 8) | h[17];
    // A stamp that is no calendar time (month 13, hour 25) is never fresh.
    return ValidStamp(stamp) && elapsed < kHandoverFreshMs;
}

std::string CUpdateApp::GetImagePath(const std::string& imageFile) const {
    if (imageFile.empty() || ini::EqualsNoCase(imageFile.c_str(), "Update.bin")) return {};
    const std::string path = ImageFilePath(imageFile);
    if (!platform::PathExists(path)) return {};
    Trace(("update with binfile: " + path).c_str());
    return path;
}

std::string CUpdateApp::ImageFilePath(const std::string& imageFile) const {
    return selection::ImagePathInFolder(m_strFolder, imageFile);
}

std::string CUpdateApp::FlagFilePath() const { return m_strFolder + "quil2.bin.flg"; }

int CUpdateApp::OpenTrace(const char* channelName) { return m_trace.OpenTrace(channelName); }

void CUpdateApp::Trace(const char* text) const { m_trace.Trace(text); }

void CUpdateApp::TraceHex(const char* label, const std::uint8_t* data, int count) const {
    m_trace.TraceHex(label, data, count);
}

void CUpdateApp::CloseTrace() { m_trace.CloseTrace(); }
