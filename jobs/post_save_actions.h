#pragma once
// What happens to a converted file after it is saved: tags from the job's
// keywords, the input's file dates, the lock, and opening it in a chosen
// application, in that order. The job still counts as saved whatever
// fails, and every failure is silent but the open-with program's: when the
// DNG is not opened, a line for the log says why (below).
//
// The tags, the dates and the lock reach only the file the save wrote: the
// name it was published under is opened without following a link and the
// actions act through that descriptor, and only when it is the very file
// written (a name another user swapped for a link or another file in the
// meantime gets nothing, and nor does that file).
//
// The open-with program is started only when it is a program the user may
// run (not a folder, nor a file without the execute bit) and it, every
// folder on its way and every link followed belong to the user or root and
// no one else can write them (a sticky folder, as /tmp, holding the user's
// or root's own entry counts, as below); the file opened and checked is the
// file that runs. Otherwise nothing is started, and a line for the log says
// why. So it does when the kernel refuses to start the program all the
// same (a file it cannot run, as a text file without a "#!" line or a
// program built for another processor; a loader missing that the checks
// could not read): "Not opened with /x/viewer: it cannot be started (Exec
// format error)".
//
// The program opens the file later, by its name, so it is handed
// that name only where no other user can change what it leads to: every
// folder on the way belongs to the user or root and no one else can write
// it, or is sticky (as /tmp) and holds the user's or root's own entry, the
// DNG included (appkit::locate_unswappable). Elsewhere the DNG is not
// opened, and a line for the log says why.
#include <string>
#include <vector>

#include <wx/string.h>

#include "dng/write_dng.h"
#include "jobs/conversion_options.h"
#include "platform/appkit/process_start.h"

namespace kv::jobs {

// The keywords split at every ",", each trimmed of white space and line
// breaks, empty pieces dropped; UTF-8.
std::vector<std::string> keyword_tags(const wxString& keywords);

// What the open-with action of a job does with the file `written`: the
// program to start, opened (appkit::open_trusted_program) so that the
// files checked are the files that run, and the name to hand it, when the
// job asks for it, the program (and a script's interpreter) is an
// executable file that no other user can change or put in its place, the
// file is readable and its name leads to it beyond other users' reach;
// otherwise nothing is to be started, and `refusal` says why when the
// program cannot start or another user could change it or what the name
// leads to ("Not opened with /x/Edits: /x/Edits is a folder", "Not opened
// with /opt/viewer: the program /opt/viewer is owned by another user",
// "Not opened with /usr/bin/viewer: the folder /srv/in is writable by
// other users").
struct open_with_plan {
    appkit::trusted_program program; // open when it is to be started
    std::string file;                // the name handed to it then
    std::string refusal;

    bool starts() const { return program.is_open(); }
};
open_with_plan plan_open_with(const OstranaProcessingJob& job, const dng_saved_file& written);

// The actions after a save whose file is `written` (as the save's report
// tells it: the file published and its name), from the RAF at
// `input_path`; the lines they leave for the log (UTF-8, each without its
// line break). The job runner runs them on the worker that saved, right
// after the save.
std::vector<std::string> apply_post_save_actions(const OstranaProcessingJob& job, const wxString& input_path,
                                                 const dng_saved_file& written);

} // namespace kv::jobs
