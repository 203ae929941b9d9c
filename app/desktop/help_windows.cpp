/*
 * Reads the help resources and shows the acknowledgements: `web_link_url` turns the README's path
 * into a file URL with `file_url`, and `OKVAckWindow::present` fills its read-only text with
 * `read_acknowledgements` on the first call only, then shows it once it has been placed beside the
 * main window.
 */
#include "app/desktop/help_windows.h"

#include <fstream>
#include <sstream>

#include <wx/sizer.h>

#include "app/desktop/log_window.h"
#include "app/desktop/window_placing.h"

namespace kv::desktop {

namespace {

constexpr const char* acknowledgements_resource = "AckWindowText.txt";
constexpr const char* readme_resource = "README.md";

// Characters a file URL carries as they are; every other byte is escaped.
std::string file_url(const std::string& path)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : path) {
        // Any other byte, UTF-8 ones included, is escaped: a space (0x20) becomes "%20".
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
            c == '_' || c == '.' || c == '~') {
            url += static_cast<char>(c);
        } else {
            url += '%';
            // The high four bits first, then the low four: the byte 0xC3 gives "%C3".
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}

} // namespace

// The link is not looked at, and an empty resources folder gives an empty URL.
std::string web_link_url(web_link /*link*/, const std::string& resources)
{
    // One page serves all three: it says how to get help, where the program
    // comes from and what it is.
    if (resources.empty())
        return {};
    return file_url(resources + "/" + readme_resource);
}

wxString read_acknowledgements(const std::string& resources)
{
    if (resources.empty())
        return {};
    // Binary, so the bytes reach the UTF-8 decoding unchanged.
    std::ifstream in(resources + "/" + acknowledgements_resource, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream text;
    text << in.rdbuf();
    const std::string bytes = text.str();
    return wxString::FromUTF8(bytes.data(), bytes.size());
}

OKVAckWindow::OKVAckWindow(wxWindow* parent)
    : wxFrame(parent, wxID_ANY, "Acknowledgements", wxDefaultPosition, wxSize(560, 420))
{
    ackText =
        new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_MULTILINE | wxTE_READONLY);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(ackText, 1, wxEXPAND);
    SetSizer(sizer);
    hide_instead_of_closing(*this);
}

void OKVAckWindow::present(const std::string& resources)
{
    if (!loaded_) {
        wxString text = read_acknowledgements(resources);
        // An unreadable file and an empty one both end up with this message.
        if (text.empty())
            text = "The acknowledgements (" + wxString(acknowledgements_resource) + ") could not be read from " +
                   wxString::FromUTF8(resources) + ".";
        ackText->SetValue(text);
        // Set before the placing starts, so a present while it is under way shows nothing until
        // the callback has shown the placed window.
        loaded_ = waiting_ = true;
        place_beside_main_window(*this, [this] {
            waiting_ = false;
            Show();
            Raise();
        });
        return;
    }
    if (waiting_)
        return;
    Show();
    Raise();
}

} // namespace kv::desktop
