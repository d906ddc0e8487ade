#pragma once
// The About box (template 100): the program icon, its version and "OK".
#include <wx/dialog.h>

class CAboutDlg : public wxDialog {
  public:
    explicit CAboutDlg(wxWindow* parent);
};
