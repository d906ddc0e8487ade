#pragma once
// A modal message box as the user sees it. Views implement it; it may be
// called from any thread and returns only when the box has been closed
// (a view whose toolkit is single-threaded marshals the call to its UI thread
// and blocks the caller meanwhile).
#include <string>

#include "platform/UserMessage.h"

namespace platform {

class IMessageBox {
  public:
    virtual ~IMessageBox() = default;
    virtual void ShowMessage(const std::string& text, const std::string& caption,
                             MessageIcon icon) = 0;
    void ShowUserMessage(const UserMessage& message) {
        ShowMessage(message.text, message.caption, message.icon);
    }
};

}  // namespace platform
