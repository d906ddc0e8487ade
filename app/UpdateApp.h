#pragma once
// The application object of the updater: program folder, the configuration
// read at start (settings, model index, hand-over state and its image) and
// the trace channel. It lives for the whole process and no run changes it:
// a run gets its settings in its request (RunOptions) and keeps its own
// state in its session.
#include <cstdint>
#include <string>
#include <vector>

#include "app/RunFacts.h"
#include "app/RunOptions.h"
#include "config/TraceChannel.h"
#include "image/Minisign.h"
#include "platform/Clock.h"
#include "platform/UserMessage.h"

class CCheckedIni;
class CUpdateApp {
  public:
    explicit CUpdateApp(const platform::IClock& clock = platform::SystemClock());

    // Start-up up to the point where the dialog runs: program folder, Bak/,
    // model_def.ini, system_config.ini, trace, hand-over flag. Returns false
    // when the program's own path is not available (the process then ends).
    // A non-empty programFolder (ending in the path separator) replaces the
    // executable's folder (console front end, tests).
    bool StartUp(const std::string& programFolder = "");
    // Exit: close the trace; after a handed-over success (`runSucceeded`: a
    // run of this process succeeded) delete the flag file.
    void ExitInstance(bool runSucceeded);

    void CreateWorkFolders();
    void ReadModelDefault();
    void LoadSystemConfig(const char* mode);
    // trusted_keys: the keys it lists; an entry that is no key is named in a note.
    void ReadTrustedKeys(CCheckedIni& config);
    bool ReadHandoverFlag();
    // The image's path when `imageFile` names one that exists (traced), else
    // empty; without a name, the handed-over image's.
    std::string GetImagePath(const std::string& imageFile) const;
    std::string GetImagePath() const { return GetImagePath(m_strImageFile); }
    // Where the image file is: the program folder + `imageFile`, or
    // `imageFile` itself when it is a full path (the command line's --image
    // names files anywhere on disk that way).
    std::string ImageFilePath(const std::string& imageFile) const;
    std::string FlagFilePath() const;  // program folder + "quil2.bin.flg"

    // Trace channel operations of the application object.
    int OpenTrace(const char* channelName);
    void Trace(const char* text) const;
    void TraceHex(const char* label, const std::uint8_t* data, int count) const;
    void CloseTrace();

    // Image selection (implemented with the selection subsystem).
    void SaveCommData(const std::uint8_t* request, int requestLength, const std::uint8_t* reply,
                      int replyLength) const;
    // The image for the model in `reply`, by the run's request, into
    // `imageFile`; the model into the run's `facts`. `error` receives the
    // message of a failed choice, for the front end to show.
    int ChooseImageFile(const RunOptions& run, std::string& imageFile, CRunFactsStore& facts,
                        const std::uint8_t* reply, int replyLength, std::uint8_t* oldType,
                        std::uint8_t* ispErase, platform::UserMessage* error) const;
    // The model of a read-model reply into the run's facts, choosing no image.
    void NoteModel(const std::uint8_t* reply, int replyLength, CRunFactsStore& facts) const;

    // Fields, in the product's declaration order, with constructor values.
    std::string m_strFolder;  // program folder, ends with the path separator
    float m_freq = 11059.0f;
    int m_bps = 9600;
    int m_type = 18;
    int m_timeout = 2000;  // step time-out of the link worker before a run's entry, ms
    int m_nRetryLimit = 3;
    int m_nModelIndex = 9;  // the model default (model_def.ini); a run keeps its own
    int m_getid = 0;
    int m_bHandover = 0;  // a fresh hand-over flag file was found
    int m_nHandoverPort = 0;
    std::uint32_t m_nHandoverBaud = 0;
    // The handed-over image's file name in the program folder.
    std::string m_strImageFile;
    int m_hasBinfile = 0;
    int m_rtsDtr = 0;
    int m_modifyBps = 0;
    std::string m_binfile;
    // Key old18 (the name says nothing of what it does): enter the bootloader
    // with the plain sequence, no PLC frames, and report the "old type" to
    // the image selection for a fixed image (key binfile).
    int m_old18 = 0;
    int m_reset = 0;
    int m_commSlow = 0;  // key comm_fast=no: the OS-API serial port (CCOM_Slow)
    unsigned int m_bpsGoto = 0;
    // The data lines of a RAM load go out back to back ("send_ahead", on
    // unless the configuration says "no").
    int m_sendAhead = 1;
    int m_bVerify = 0;    // compare the flash after every copy (key verify)
    int m_bAllowCrp = 0;  // write an image that locks the chip for good (key allow_crp)
    // RAM loads of up to 16 KB and 4 KB copies where the CPU allows (key large_blocks): 1
    // yes, 0 no, -1 unset (yes on a network port, no on a local one).
    int m_bLargeBlocks = -1;
    // The flashing program in the chip's RAM (ram_flasher, off by default)
    // and the rate it tries (ram_flasher_baud).
    int m_ramFlasher = 0;
    int m_ramFlasherBaud = 115200;
    // The public keys whose minisign signature approves an image (key
    // trusted_keys), and whether an image must carry one (key require_signature).
    std::vector<MinisignKey> m_trustedKeys;
    int m_bRequireSignature = 0;
    // Values of system_config.ini that could not be read, each with the default used.
    std::vector<std::string> m_configNotes;

    // Tracing changes no setting: a run traces through the configuration it
    // only reads.
    mutable CTraceChannel m_trace;

  private:
    const platform::IClock& m_clock;
};
