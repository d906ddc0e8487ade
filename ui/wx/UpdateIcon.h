#pragma once
// The program's icon (a chip with an arrow pointing into it), drawn as an
// XPM in this folder.
#include <wx/iconbndl.h>

wxIcon UpdateIcon();
wxIconBundle UpdateIconBundle();
