#pragma once
// A modal message box as the user sees it. Views implement it; it may be
// called from any thread and returns only when the box has been closed
// (a view whose toolkit is single-threaded marshals the call to its UI thread
// and blocks the caller meanwhile).
#include <string>

namespace platform {

enum class MessageIcon { None, Error, Information };

class IMessageBox {
  public:
    virtual ~IMessageBox() = default;
    virtual void ShowMessage(const std::string& text, const std::string& caption,
                             MessageIcon icon) = 0;
};

}  // namespace platform

namespace platform {
// Caption of the boxes that the product shows "with the application title".
inline constexpr const char* kApplicationTitle = "FlashUpdate";
}  // namespace platform
