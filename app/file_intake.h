#pragma once
// File intake: paths handed to the application become queued jobs.
//
// Every road (paths handed over on the command line or by another program,
// the open panel, drops) ends in openFiles. A RAF becomes a plain job named
// by the naming template and placed by the save-to mode; a TIFF or DNG is an
// external edit traced back to its RAF, which is converted again and written
// over it; sidecars are ignored; anything else, a folder whatever its name
// among them, draws an alert.
#include <string>
#include <vector>

#include <wx/filename.h>
#include <wx/string.h>

#include "app/output_naming.h"
#include "app/preferences.h"
#include "jobs/conversion_options.h"
#include "jobs/job_queue.h"
#include "platform/appkit/alerts.h"

namespace kv::app {

inline constexpr const char* external_edit_marker = "-OstranaEdit";
inline constexpr const char* external_edit_word = "OstranaEdit";

struct intake_services {
    const OstranaConversionOptionsObject* options = nullptr;
    const output_naming_settings* naming = nullptr;
    const save_to_settings* save_to = nullptr;
    jobs::job_queue* queue = nullptr;
    appkit::alert_presenter* alerts = nullptr;
};

// The alerts of intake.
appkit::alert unsupported_file_alert();
appkit::alert missing_raf_alert();
appkit::alert overwrite_external_edit_question();
appkit::alert save_to_folder_alert();
appkit::alert subfolder_name_alert();
appkit::alert unreadable_name_alert(const std::string& bytes);

// True when the path can be opened for reading (a readable folder too).
bool file_exists(const wxFileName& path);

// Compares extensions without regard to case.
bool has_extension(const wxString& path, const char* ext);

// Processes the paths in order. trim_dirs -1 places every output by the
// save-to mode alone; a folder intake passes the chosen folder's depth
// (collect_chosen_files), so with preserved subfolders the folders below it
// are mirrored under the save-to folder.
void openFiles(const intake_services& services, const std::vector<wxString>& paths, bool filter_by_ext = true,
               int trim_dirs = -1);

// The stems tried for the RAF behind an external edit named `base_name`, in
// order (after the name cut at the marker and the name itself).
std::vector<wxString> external_edit_stems(const wxString& base_name);
// The RAF behind an external-edit TIFF or DNG, or an empty string.
wxString find_associated_raf(const wxString& path);

// What the open panel (and the command line) hands on for the items chosen:
// missing paths dropped, files as they are, folders walked recursively
// (hidden entries skipped, symbolic links inside not followed) for RAF
// files, in name order; each file with the trim count for openFiles: the depth of
// the folder chosen for a file found inside it (so preserved subfolders
// mirror the tree below that folder), -1 for a file chosen itself. Entries
// met inside a folder that cannot be read (a folder that does not open, an
// entry that cannot be examined, a RAF that cannot be read) go to
// *unreadable with the system's reason, when it is given.
struct chosen_file {
    wxString path;
    int trim_dirs = -1;
};
struct unreadable_entry {
    std::string bytes; // the path as the file system spells it
    int error = 0;     // errno
};
std::vector<chosen_file> collect_chosen_files(const std::vector<wxString>& chosen,
                                              std::vector<unreadable_entry>* unreadable);

} // namespace kv::app
