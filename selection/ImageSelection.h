#pragma once
// Choice of the firmware image for a PLC: the handed-over image, the fixed
// image from the configuration, or the image the model libraries name for
// the PLC's model information. Also the record of the last model exchange.
#include <cstdint>
#include <string>

#include "platform/UserMessage.h"
#include "selection/ModelReply.h"

namespace selection {

// What the choice reads from the application object.
struct SelectionSettings {
    std::string programFolder;  // ends with the path separator
    bool handover = false;      // a fresh hand-over is in force
    bool hasBinfile = false;    // a fixed image is configured
    std::string binfile;        // its file name
    bool old18 = false;         // old-type setting used with the fixed image
};

// Where a fixed image is: `name` itself when it is a full path (the command
// line's --image names files anywhere), else the program folder + `name`.
std::string ImagePathInFolder(const std::string& programFolder, const std::string& name);

// 0 when `imageFile` names an existing file in the program folder (or a
// hand-over is in force); -1 when no image could be chosen. `error`, when not
// null, receives the message of a failure that the user is to see (caption
// "ERR", error icon); a model reply that cannot be read has none.
// `oldType` and `ispErase` are written only when not null; `seen`, when not
// null, receives the model the reply named (its name looked up from the
// code when the model decides the image).
int ChooseImageFile(const SelectionSettings& settings, std::string& imageFile,
                    platform::UserMessage* error, const std::uint8_t* reply, int replyLength,
                    std::uint8_t* oldType, std::uint8_t* ispErase, ModelReply* seen = nullptr);

// Rewrites program folder + "commdata.dat" (528 bytes) with the exchange.
// Errors are swallowed. Each side keeps at most 260 bytes.
void SaveCommData(const std::string& programFolder, const std::uint8_t* request, int requestLength,
                  const std::uint8_t* reply, int replyLength);

inline constexpr const char* kCommDataFile = "commdata.dat";
inline constexpr int kCommDataSize = 528;

}  // namespace selection
