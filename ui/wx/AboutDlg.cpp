#include "ui/wx/AboutDlg.h"

#include <wx/button.h>
#include <wx/settings.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "Version.h"
#include "ui/wx/UpdateIcon.h"

CAboutDlg::CAboutDlg(wxWindow* parent) {
    Create(parent, wxID_ANY, "About Update", wxDefaultPosition, wxDefaultSize, wxCAPTION);
    wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    font.SetPointSize(8);
    SetFont(font);
    SetClientSize(ConvertDialogToPixels(wxSize(235, 55)));
    auto at = [this](int x, int y) { return ConvertDialogToPixels(wxPoint(x, y)); };
    auto size = [this](int w, int h) { return ConvertDialogToPixels(wxSize(w, h)); };

    new wxStaticBitmap(this, wxID_ANY, UpdateIcon(), at(11, 17), size(20, 20));
    new wxStaticText(this, wxID_ANY, FU_ABOUT_VERSION_TEXT, at(40, 10), size(119, 8));
    auto* ok = new wxButton(this, wxID_OK, "OK", at(178, 7), size(50, 14));
    ok->SetDefault();
    ok->SetFocus();
    SetEscapeId(wxID_OK);
    CentreOnParent();
}
