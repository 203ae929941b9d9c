#pragma once
// The help menu's pages and the acknowledgements window.
//
// The project has no web site: the three links (technical support, updates,
// the project's page) open the README that ships with the program in its
// resources folder. The acknowledgements text, the resource
// "AckWindowText.txt", lists the libraries the program uses; it is read once.
#include <string>

#include <wx/frame.h>
#include <wx/textctrl.h>

namespace kv::desktop {

enum class web_link { technical_support, check_for_update, project_online };

// The page a link opens: a file URL of the README in the resources folder.
std::string web_link_url(web_link link, const std::string& resources);

// The acknowledgements text (UTF-8), or an empty string when it cannot be read.
wxString read_acknowledgements(const std::string& resources);

class OKVAckWindow : public wxFrame {
public:
    explicit OKVAckWindow(wxWindow* parent);
    // Loads the text on the first call only, then brings the window forward.
    void present(const std::string& resources);
    bool loaded() const { return loaded_; }
    wxString text() const { return ackText->GetValue(); }

private:
    wxTextCtrl* ackText;
    bool loaded_ = false;
    bool waiting_ = false; // its first show waits for its place
};

} // namespace kv::desktop
