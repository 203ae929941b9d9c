/*
 * Picks the folder a chooser opens in: the first wanted folder that exists now, else home, with
 * the open panels trying the stored folder, then pictures.
 */
#include "app/desktop/chooser_start.h"

#include <wx/filename.h>

#include "app/preferences.h"
#include "platform/appkit/folders.h"

namespace kv::desktop {

wxString chooser_start_folder(std::initializer_list<wxString> wanted)
{
    for (const wxString& folder : wanted)
        if (!folder.empty() && wxFileName::DirExists(folder))
            return folder;
    return wxString::FromUTF8(appkit::home_folder());
}

wxString open_panel_start_folder(std::string_view stored)
{
    // An empty stored value or pictures path is skipped by chooser_start_folder, so either falls
    // through to the next choice.
    return chooser_start_folder({open_panel_folder(stored), wxString::FromUTF8(appkit::pictures_folder())});
}

} // namespace kv::desktop
