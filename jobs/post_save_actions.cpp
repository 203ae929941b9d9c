#include "jobs/post_save_actions.h"

#include <wx/tokenzr.h>

#include "platform/appkit/file_attributes.h"
#include "platform/appkit/file_names.h"

namespace kv::jobs {

namespace {

// The path as the file system spells it (the one file-name conversion, so
// a name that is not UTF-8 keeps its bytes).
std::string file_system_path(const wxString& path)
{
    return appkit::file_name_bytes(path);
}

} // namespace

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

void apply_post_save_actions(const OstranaProcessingJob& job, const wxString& input_path, const wxString& output_path,
                             const dng_saved_file& written)
{
    const std::string out = file_system_path(output_path);
    if (out.empty())
        return;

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

    // The program is handed the name only while it still leads to the file
    // just written, looked at right before it starts: a name swapped in the
    // meantime (for a link to another file, say) is not handed on.
    if (job.mOpenWithApp) {
        const std::string app = file_system_path(job.mOpenWithAppPath);
        if (appkit::is_executable_file(app) && appkit::is_readable(written.path) &&
            appkit::open_regular_file(written.path, written.identity).is_open())
            appkit::open_with_application(app, written.path);
    }
}

void apply_post_save_actions(const OstranaProcessingJob& job, const wxString& input_path, const wxString& output_path)
{
    apply_post_save_actions(job, input_path, output_path, dng_last_saved_file());
}

} // namespace kv::jobs
