#pragma once
// A text dump of a dialog and its controls as the toolkit holds them (ids,
// classes, labels, state, geometry in pixels and in dialog units), written
// for the GUI tests when FU_DUMP_LAYOUT names a file. Also the log of the
// message boxes shown, in "<file>.messages".
#include <string>

#include "platform/MessageBox.h"

class wxWindow;

// Writes the dump atomically (a temporary file renamed over the target).
void WriteLayoutDump(wxWindow& dialog, const std::string& path);

// Appends one line "<event>\t<caption>\t<icon>\t<text>" to "<dumpPath>.messages";
// nothing when dumpPath is empty.
void AppendMessageLog(const std::string& dumpPath, const char* event, const std::string& caption,
                      platform::MessageIcon icon, const std::string& text);
