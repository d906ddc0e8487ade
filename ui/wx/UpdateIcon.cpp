#include "ui/wx/UpdateIcon.h"

#include <wx/bitmap.h>
#include <wx/image.h>

#include "ui/wx/UpdateIcon.xpm"

wxIcon UpdateIcon() { return wxIcon(update_icon_xpm); }

wxIconBundle UpdateIconBundle() {
    // The big icon and a small one scaled from it, as a dialog sets both.
    wxIconBundle bundle;
    const wxIcon big = UpdateIcon();
    bundle.AddIcon(big);
    wxImage small = wxBitmap(update_icon_xpm).ConvertToImage().Scale(16, 16, wxIMAGE_QUALITY_HIGH);
    wxIcon smallIcon;
    smallIcon.CopyFromBitmap(wxBitmap(small));
    bundle.AddIcon(smallIcon);
    return bundle;
}
