#pragma once
// Files the updater keeps for a while (a packed image, the report row of each
// PLC's process) go into a folder of their own in the system's temporary
// folder that only this user reaches, made new for each run: no other user
// can read them, put a file or a link in their place, or guess their names.
#include <string>

// A new folder in the temporary folder (TMPDIR, TEMP): on POSIX made by
// mkdtemp, readable and writable by this user only; on Windows in the user's
// own temporary folder. False when none can be made.
bool MakePrivateTempFolder(std::string& folder);

// Creates the empty file `path`, which must not exist yet (no link followed),
// readable and writable by this user only. False when it existed or could
// not be made.
bool CreateNewPrivateFile(const std::string& path);
