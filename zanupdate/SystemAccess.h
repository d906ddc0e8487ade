#pragma once
// What ZANUpdate needs of the operating system, in its own small files per
// OS (the library links nothing of the updater).
#include <string>

#include "zanupdate/HandoverFlag.h"

namespace zanupdate {

LocalDateTime LocalNow();

// The updater's program file in `folder`: "Update_TAM.exe" on Windows,
// "Update_TAM" elsewhere.
std::string UpdaterPath(const std::string& folder);

// Starts the updater with the parameter text " e update_src.dll" and `folder`
// as its working folder, hidden, without waiting. Failures are ignored.
void StartUpdater(const std::string& folder);

// Ends the first running process whose executable file name is exactly
// `exeName` (case-sensitive) and that belongs to the caller's own user;
// another user's process of that name is passed over, whoever the caller is.
// Nothing happens when there is none or it cannot be ended.
void TerminateFirstOwnProcessNamed(const char* exeName);

}  // namespace zanupdate
