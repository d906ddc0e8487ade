#pragma once
// What a run learned about its PLC, kept for reports: the model the PLC
// firmware named, the CPU the bootloader identified with its boot code
// version and serial number, what was written and whether it was verified.
// The worker writes these while the run goes on; a front end reads them once
// the run is over.
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "image/ImageDigest.h"

struct RunFacts {
    // The image the run used: a name in the program folder or a full path;
    // empty when it had none (yet).
    std::string imageFile;
    // The length and SHA-256 of the bytes the run last read of that file
    // (the load for the chip, once it came): -1 and empty when none were read.
    long long imageBytes = -1;
    std::string imageSha256;
    // The ID of the trusted key whose signature approved those bytes; empty
    // when no signature was checked.
    std::string imageSigner;
    bool modelRead = false;  // the PLC answered the read-model request
    int modelCode = 0;       // numeric code (0 when the PLC sent a name)
    std::string modelName;   // as sent, or looked up from the code
    int firmwareVersion = 0;
    // The PLC reported its firmware version; when not, firmwareVersion is
    // its hardware version, which the image choice takes in its place.
    bool firmwareVersionReported = false;
    int hardwareVersion = 0;
    bool cpuRead = false;  // the bootloader answered the part identification
    std::uint32_t partId = 0;
    std::string bootCode;  // "4.1" from the two lines of "K"; empty when not read
    std::string uniqueId;  // the four words of "N" as 8 hex digits each, "-" between
    // The bytes an update writes (or a verify-only run compares): their
    // count from flash address 0 and their SHA-256; -1 and empty when none.
    long long writtenBytes = -1;
    std::string writtenSha256;
    int resends = 0;  // blocks sent again (RESEND) or read again
    enum class Verify { NotDone, Passed, Failed } verify = Verify::NotDone;
    // Detect: where the run left the PLC ("its firmware, restarted with G 0 A"),
    // and whether the vector table holds code the boot ROM starts (1, 0; -1
    // when it could not be read).
    std::string leftIn;
    int codeValid = -1;
    // Update: the flash was erased or written (false when an update found
    // the image already there), and the new firmware was started with G.
    bool flashChanged = false;
    bool unchanged = false;  // --if-different found the flash equal to the image
    bool started = false;
};

// The facts as the report and the event lines write them.
inline const char* VerifyKey(RunFacts::Verify verify) {
    return verify == RunFacts::Verify::Passed   ? "passed"
           : verify == RunFacts::Verify::Failed ? "failed"
                                                : "not-done";
}
// The compare's result in the words of the result contract: "match",
// "mismatch", "not-run".
inline const char* VerifyResultKey(RunFacts::Verify verify) {
    return verify == RunFacts::Verify::Passed   ? "match"
           : verify == RunFacts::Verify::Failed ? "mismatch"
                                                : "not-run";
}
// What an update did to the flash: "written" (erased and written, or begun),
// "unchanged" (it held the image already), "untouched".
inline const char* FlashKey(const RunFacts& facts) {
    return facts.unchanged ? "unchanged" : facts.flashChanged ? "written" : "untouched";
}
inline std::string PartIdHex(std::uint32_t partId) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(partId));
    return text;
}

class CRunFactsStore {
  public:
    void Clear() { Set({}); }
    void Set(const RunFacts& facts) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_facts = facts;
    }
    template <typename Fn>
    void Update(Fn change) {
        std::lock_guard<std::mutex> guard(m_mutex);
        change(m_facts);
    }
    RunFacts Get() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_facts;
    }

  private:
    mutable std::mutex m_mutex;
    RunFacts m_facts;
};

// The report's record of the bytes an update writes (or verify-only compares).
void RecordWrittenFlash(CRunFactsStore& store, const std::vector<std::uint8_t>& flash);
// The report's record of the image file's bytes as the run read them, and
// of the key that signed them (`signer`; empty: none checked).
void RecordImageRead(CRunFactsStore& store, const ImageDigest& digest, const std::string& signer);
