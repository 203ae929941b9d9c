#include "jobs/post_save_actions.h"

#include <utility>

#include <wx/tokenzr.h>

#include "platform/appkit/file_attributes.h"
#include "platform/appkit/file_names.h"
#include "platform/appkit/trusted_paths.h"

namespace kv::jobs {

namespace {

// The path as the file system spells it (the one file-name conversion, so
// a name that is not UTF-8 keeps its bytes).
std::string file_system_path(const wxString& path)
{
    return appkit::file_name_bytes(path);
}

// The line that says why the DNG was not opened with the program `app`.
std::string not_opened_line(const std::string& app, const std::string& why)
{
    return "Not opened with " + appkit::printable_file_name(app) + ": " + appkit::printable_file_name(why);
}

} // namespace

open_with_plan plan_open_with(const OstranaProcessingJob& job, const dng_saved_file& written)
{
    open_with_plan plan;
    const std::string app = file_system_path(job.mOpenWithAppPath);
    if (!job.mOpenWithApp || app.empty() || !appkit::is_readable(written.path))
        return plan;
    const auto refused = [&](const std::string& why) { plan.refusal = not_opened_line(app, why); };
    // The program as it will run: where another user could change it or
    // put another in its place, it is not started, and the line says why.
    // So it is where it is not a program that can start (a folder, a file
    // without the execute bit, an interpreter missing), so the conversion's
    // success is not taken for the program's.
    appkit::trusted_program program = appkit::open_trusted_program(app);
    if (!program.is_open()) {
        refused(program.problem_text());
        return plan;
    }
    // The name as the program will follow it: where another user could
    // change what it leads to, it is not handed on, and the line says why.
    const appkit::trusted_location at = appkit::locate_unswappable(written.path);
    if (at.refusal) {
        refused(at.refusal.describe());
        return plan;
    }
    // It must still lead to the file just written (itself, not a link to
    // it); a name swapped in the meantime (by the user alone, here) is not
    // handed on.
    if (!at.usable() || !appkit::same_file(appkit::identity_at(at.folder.get(), at.name), written.identity))
        return plan;
    plan.program = std::move(program);
    plan.file = written.path;
    return plan;
}

std::vector<std::string> keyword_tags(const wxString& keywords)
{
    std::vector<std::string> tags;
    wxStringTokenizer tok(keywords, ",", wxTOKEN_RET_EMPTY_ALL);
    while (tok.HasMoreTokens()) {
        wxString piece = tok.GetNextToken();
        piece.Trim(true).Trim(false);
        if (!piece.empty())
            tags.push_back(piece.utf8_string());
    }
    return tags;
}

std::vector<std::string> apply_post_save_actions(const OstranaProcessingJob& job, const wxString& input_path,
                                                 const dng_saved_file& written)
{
    std::vector<std::string> notes;
    if (written.path.empty())
        return notes;

    // The file the save wrote, through the name it was published under;
    // when that name no longer leads to it, nothing.
    const appkit::regular_file file = appkit::open_regular_file(written.path, written.identity);
    if (file.is_open()) {
        if (job.mAppendXmpKeywords && !job.mKeywords.empty()) {
            std::vector<std::string> tags = keyword_tags(job.mKeywords);
            if (!tags.empty())
                appkit::set_file_tags(file, tags);
        }

        if (job.mPreserveOriginalFileDate) {
            appkit::file_dates in;
            // An external-edit job would take only the input's creation date,
            // which no Linux call can set: its own modification date stays.
            if (!job.mExternalEdit && appkit::read_file_dates(file_system_path(input_path), &in) && in.has_modification)
                appkit::set_modification_time(file, in.modification);
        }

        if (job.mLockOutputFile)
            appkit::lock_file(file);
    }

    const open_with_plan open_with = plan_open_with(job, written);
    if (open_with.starts()) {
        // What the checks let through the kernel may still refuse to start
        // (a file it cannot run, a loader or a script it cannot read): the
        // line says why, as for a program refused before.
        int start_error = 0;
        if (!appkit::open_with_application(open_with.program, open_with.file, &start_error))
            notes.push_back(not_opened_line(open_with.program.path, appkit::start_error_text(start_error)));
    } else if (!open_with.refusal.empty()) {
        notes.push_back(open_with.refusal);
    }
    return notes;
}

} // namespace kv::jobs
