#pragma once
// A message for the user as a message box shows it: text, caption and icon.
// The image loader, the entry builders and the image choice return these;
// the application decides when a view shows them.
#include <string>

namespace platform {

enum class MessageIcon { None, Error, Information };

struct UserMessage {
    std::string text;
    std::string caption;
    MessageIcon icon = MessageIcon::None;

    bool empty() const { return text.empty(); }
};

// Caption of the boxes that the product shows "with the application title".
inline constexpr const char* kApplicationTitle = "FlashUpdate";

// The product's error box: caption "ERR" and the error icon.
inline UserMessage ErrorMessage(const std::string& text) {
    return {text, "ERR", MessageIcon::Error};
}

}  // namespace platform
