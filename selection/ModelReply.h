#pragma once
// The model information a PLC returns for the read-model request, as the
// image selection reads it.
#include <array>
#include <cstdint>

namespace selection {

// Size of the work buffer the reply is copied into (from its third byte on).
inline constexpr int kReplyWorkSize = 260;

struct ModelReply {
    std::int32_t code = 0;         // numeric model code when no name is given
    std::array<char, 260> name{};  // model name, zero-terminated (empty if none)
    bool hasName = false;          // the reply carried the name itself
    std::int32_t version = 0;      // firmware version
    // The reply carried the firmware version behind its marker; without it
    // `version` repeats the hardware version byte, as the model libraries take it.
    bool versionMarked = false;
    std::int32_t hwVersion = 0;  // hardware version
};

// Reads a whole reply block (station byte and command byte first). Only the
// first kReplyWorkSize bytes after those two are looked at; a shorter reply
// reads as if zero-filled. A null reply or a length of 0 or less gives false.
bool ParseModelReply(const std::uint8_t* reply, int replyLength, ModelReply& out);

}  // namespace selection
