#include "ui/wx/LayoutDump.h"

#include <wx/checkbox.h>
#include <wx/ctrlsub.h>
#include <wx/gauge.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>
#include <wx/window.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

// Tabs and line ends would break the line format; they never occur in the
// product's captions, but a typed value could hold them.
std::string Clean(const wxString& text) {
    std::string out(text.utf8_str());
    for (char& c : out)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return out;
}

const char* IconName(platform::MessageIcon icon) {
    switch (icon) {
        case platform::MessageIcon::Error:
            return "error";
        case platform::MessageIcon::Information:
            return "information";
        case platform::MessageIcon::None:
            break;
    }
    return "none";
}

void WriteRect(std::ostream& out, const char* key, const wxPoint& pos, const wxSize& size) {
    out << '\t' << key << '=' << pos.x << ',' << pos.y << ',' << size.x << ',' << size.y;
}

}  // namespace

void WriteLayoutDump(wxWindow& dialog, const std::string& path) {
    std::ostringstream out;
    const wxSize client = dialog.GetClientSize();
    const wxPoint origin = dialog.ClientToScreen(wxPoint(0, 0));
    const long style = dialog.GetWindowStyleFlag();
    out << "dialog\ttitle=" << Clean(dialog.GetLabel())
        << "\tcaption=" << ((style & wxCAPTION) ? 1 : 0)
        << "\tclosebox=" << ((style & wxCLOSE_BOX) ? 1 : 0)
        << "\tsysmenu=" << ((style & wxSYSTEM_MENU) ? 1 : 0)
        << "\tshown=" << (dialog.IsShown() ? 1 : 0)
        << "\tfont=" << Clean(dialog.GetFont().GetFaceName()) << ' '
        << dialog.GetFont().GetPointSize();
    WriteRect(out, "px", wxPoint(0, 0), client);
    WriteRect(out, "du", wxPoint(0, 0), dialog.ConvertPixelsToDialog(client));
    out << "\tscreen=" << origin.x << ',' << origin.y << '\n';

    for (wxWindow* child : dialog.GetChildren()) {
        if (child->IsTopLevel()) continue;
        // Controls without an id of their own (static labels) have -1, as in
        // the dialog template.
        const int id = child->GetId() < 0 ? -1 : child->GetId();
        const wxPoint pos = child->GetPosition();
        const wxSize size = child->GetSize();
        const wxPoint screen = child->GetScreenPosition();
        out << "control\tid=" << id << "\tclass=" << Clean(child->GetClassInfo()->GetClassName())
            << "\tlabel=" << Clean(child->GetLabel()) << "\tshown=" << (child->IsShown() ? 1 : 0)
            << "\tenabled=" << (child->IsEnabled() ? 1 : 0);
        WriteRect(out, "px", pos, size);
        WriteRect(out, "du", dialog.ConvertPixelsToDialog(pos), dialog.ConvertPixelsToDialog(size));
        out << "\tscreen=" << screen.x << ',' << screen.y;
        if (auto* check = dynamic_cast<wxCheckBox*>(child))
            out << "\tchecked=" << (check->GetValue() ? 1 : 0);
        if (auto* gauge = dynamic_cast<wxGauge*>(child))
            out << "\tvalue=" << gauge->GetValue() << "\trange=" << gauge->GetRange()
                << "\tsmooth=" << ((gauge->GetWindowStyleFlag() & wxGA_SMOOTH) ? 1 : 0);
        if (auto* edit = dynamic_cast<wxTextEntry*>(child))
            out << "\ttext=" << Clean(edit->GetValue());
        if (auto* list = dynamic_cast<wxItemContainer*>(child)) {
            out << "\tselection=" << list->GetSelection() << "\titems=";
            for (unsigned i = 0; i < list->GetCount(); ++i)
                out << (i ? "|" : "") << Clean(list->GetString(i));
        }
        out << '\n';
    }

    const std::string temp = path + ".tmp";
    {
        std::ofstream file(temp, std::ios::binary | std::ios::trunc);
        if (!file) return;
        file << out.str();
        if (!file.flush()) return;
    }
    std::rename(temp.c_str(), path.c_str());
}

void AppendMessageLog(const std::string& dumpPath, const char* event, const std::string& caption,
                      platform::MessageIcon icon, const std::string& text) {
    if (dumpPath.empty()) return;
    std::ofstream file(dumpPath + ".messages", std::ios::binary | std::ios::app);
    file << event << '\t' << Clean(wxString::FromUTF8(caption.c_str())) << '\t' << IconName(icon)
         << '\t' << Clean(wxString::FromUTF8(text.c_str())) << '\n';
}
