/*
 * Turns paths handed to the application into queued conversion jobs. openFiles looks at each
 * path's extension. A RAF gets an output folder from the save-to settings (output_folder_for,
 * which may create folders through make_folder_in) and a name from the naming template, then goes
 * to the job queue. A TIFF or DNG is traced back to a RAF by find_associated_raf, which tries the
 * stems from external_edit_stems through find_raf_with_stem, and may wait on a yes/no alert before
 * it is queued. collect_chosen_files walks chosen folders for RAF files and records the depth that
 * openFiles later uses to mirror subfolders.
 */
#include "app/file_intake.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "app/file_names.h"
#include "platform/appkit/trusted_paths.h"

namespace kv::app {

namespace {

// openFiles skips files with these extensions without an alert; the comparison ignores case, so
// "XMP" matches too.
const char* const sidecar_extensions[] = {"xmp", "xml", "exif", "mie", "exv", "txt"};
// Compared with the whole file name, ignoring case, and skipped like a sidecar.
constexpr const char* launch_helper_name = "LaunchHelper.txt";

// stat follows symbolic links, so a link to a regular file counts; a path whose name conversion
// gives no bytes counts as not a file.
bool is_regular_file(const wxString& path)
{
    struct stat st { };
    const std::string bytes = file_name_bytes(path);
    return !bytes.empty() && ::stat(bytes.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Same rules as is_regular_file: links are followed, and a name that cannot be converted is not a
// directory.
bool is_directory(const wxString& path)
{
    struct stat st { };
    const std::string bytes = file_name_bytes(path);
    return !bytes.empty() && ::stat(bytes.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Owns the DIR* and closes it once in the destructor; copying is deleted so no two handles close
// the same stream. A failed opendir leaves get() returning null, which callers test before
// reading.
class dir_handle {
public:
    explicit dir_handle(const std::string& path) : d_(::opendir(path.c_str())) { }
    dir_handle(const dir_handle&) = delete;
    dir_handle& operator=(const dir_handle&) = delete;
    ~dir_handle()
    {
        if (d_)
            ::closedir(d_);
    }
    DIR* get() const { return d_; }

private:
    DIR* d_;
};

// The entry names of a folder that the file-name conversion can represent;
// *error gets the system's reason when the folder cannot be read.
std::vector<wxString> folder_entries(const wxString& folder, int* error = nullptr)
{
    std::vector<wxString> names;
    dir_handle d(file_name_bytes(folder));
    if (!d.get()) {
        if (error)
            *error = errno;
        return names;
    }
    while (dirent* e = ::readdir(d.get())) {
        std::string n = e->d_name;
        // The folder's own entry and its parent are never returned, so walking callers cannot loop
        // back up the tree.
        if (n == "." || n == "..")
            continue;
        wxString name;
        // Names the conversion cannot represent are dropped here, so no caller ever sees them.
        if (file_name_from_bytes(n, &name))
            names.push_back(name);
    }
    // Sorting gives the name order that collect_chosen_files passes on to its caller.
    std::sort(names.begin(), names.end());
    return names;
}

// An empty folder gives the name alone, and a trailing slash is not doubled: join("/a/", "b") and
// join("/a", "b") both give "/a/b".
wxString join(const wxString& folder, const wxString& name)
{
    if (folder.empty())
        return name;
    if (folder.EndsWith("/"))
        return folder + name;
    return folder + "/" + name;
}

// The regular file <folder>/<stem>.raf, the extension in any case: the
// lower-case spelling first, then the upper-case one, then any other.
wxString find_raf_with_stem(const wxString& folder, const wxString& stem)
{
    // The two usual spellings are checked with stat first, so the common case never lists the
    // whole folder.
    for (const char* ext : {".raf", ".RAF"}) {
        wxString p = join(folder, stem + ext);
        if (is_regular_file(p))
            return p;
    }
    for (const wxString& name : folder_entries(folder)) {
        // 4 is the length of ".raf": for stem "IMG" only 7-character names are kept, such as
        // "IMG.Raf". StartsWith is case-sensitive, so the stem itself must match exactly.
        if (name.length() != stem.length() + 4 || !name.StartsWith(stem))
            continue;
        // The false argument makes the extension comparison ignore case.
        if (name.Mid(stem.length()).IsSameAs(".raf", false)) {
            wxString p = join(folder, name);
            if (is_regular_file(p))
                return p;
        }
    }
    return {};
}

// Index of the first occurrence of `what` at or after `from`, or npos.
size_t find_from(const wxString& s, const wxString& what, size_t from)
{
    // A start beyond the end gives npos at once instead of reaching find.
    if (from > s.length())
        return wxString::npos;
    size_t i = s.find(what, from);
    return i;
}

// Ownership of the job passes to the queue.
void queue_job(const intake_services& s, std::unique_ptr<OstranaProcessingJob> job)
{
    s.queue->add_job(std::move(job));
}

// Where the plain job of `input` writes, or an empty string (with the alert
// already shown) when the save-to settings cannot give a safe folder.
struct output_folder_choice {
    // False when the settings give no usable folder; folder is then left empty and must not be
    // used.
    bool ok = true;
    wxString folder;
};

// Makes the folder `name` in `parent`, which is reached through no other
// user's link (platform/appkit/user_files.h), so a link planted on the way
// cannot say where it is made. A failure shows when the job saves there.
void make_folder_in(const wxString& parent, const wxString& name)
{
    // The folder is made with mkdirat relative to the located folder's descriptor; when the
    // location is not usable nothing is made. The mkdirat result is ignored, so an existing folder
    // is not an error here, and the process umask still applies to 0777.
    const appkit::trusted_location at = appkit::locate_folder_through_own_links(file_name_bytes(parent));
    if (at.usable())
        (void)::mkdirat(at.folder.get(), file_name_bytes(name).c_str(), 0777);
}

// Mode 0 writes beside the input, mode 1 into a named subfolder of the input's folder, and any
// other value into the chosen absolute folder. For example, with input /shots/day1/x.RAF, chosen
// folder /out, preserved subfolders and trim_dirs 1, the result is /out/day1.
output_folder_choice output_folder_for(const intake_services& s, const wxFileName& input, int trim_dirs)
{
    const save_to_settings& st = *s.save_to;
    output_folder_choice c;
    const wxString input_folder = input.GetPath();
    if (st.mSaveToLocation == 0) {
        c.folder = input_folder;
    } else if (st.mSaveToLocation == 1) {
        // An invalid name stops here, before any folder is made.
        if (!is_valid_subfolder_name(st.mSaveToSubfolderName)) {
            c.ok = false;
            return c;
        }
        c.folder = join(input_folder, st.mSaveToSubfolderName);
        // The subfolder is made only when it is not already a directory.
        if (!is_directory(c.folder))
            make_folder_in(input_folder, st.mSaveToSubfolderName);
    } else {
        const wxString& chosen = st.mSaveToFolderPath;
        // The chosen folder must already exist and be absolute; it is never created.
        if (chosen.empty() || !wxFileName(chosen).IsAbsolute() || !is_directory(chosen)) {
            c.ok = false;
            return c;
        }
        c.folder = chosen;
        if (st.mPreserveSubfolders && trim_dirs >= 0) {
            // The folders below the chosen one, created as needed (a failure
            // shows when the job saves).
            wxArrayString dirs = input.GetDirs();
            // Starts at trim_dirs, so the folders down to and including the chosen folder's depth
            // are dropped. GetDirs of /shots/day1/x.RAF is ["shots","day1"], and trim 1 keeps
            // "day1". A trim at or past the depth adds nothing.
            for (size_t i = static_cast<size_t>(trim_dirs); i < dirs.size(); ++i) {
                // Each level is made inside the one before it, so a parent is attempted before its
                // child.
                const wxString parent = c.folder;
                c.folder = join(parent, dirs[i]);
                if (!is_directory(c.folder))
                    make_folder_in(parent, dirs[i]);
            }
        }
    }
    return c;
}

} // namespace

appkit::alert unsupported_file_alert()
{
    return {appkit::alert_style::warning,
            "Unsupported Image File Type",
            "Images must either be TIFF or RAF file format.",
            {"OK"}};
}

appkit::alert missing_raf_alert()
{
    return {appkit::alert_style::warning,
            "File Open Error",
            "Unable to find an associated RAF file for external edit image.",
            {"OK"}};
}

appkit::alert overwrite_external_edit_question()
{
    return {appkit::alert_style::informational,
            "Overwrite External Edit Image",
            "An associated RAF was found for this TIFF image. Do you want to process the RAF and overwrite this TIFF "
            "with the converted DNG?",
            {"Yes", "No"}};
}

appkit::alert save_to_folder_alert()
{
    return {appkit::alert_style::warning,
            "Output Folder Error",
            "The output folder in the Save To settings is missing or not a full path. Choose an existing folder, "
            "or save next to the images, then add the images again.",
            {"OK"}};
}

appkit::alert subfolder_name_alert()
{
    return {appkit::alert_style::warning,
            "Output Folder Error",
            "The subfolder name in the Save To settings is not a single folder name. Enter a name without \"/\" "
            "that is not \".\" or \"..\", then add the images again.",
            {"OK"}};
}

// printable_file_name makes the raw bytes displayable inside the UTF-8 message.
appkit::alert unreadable_name_alert(const std::string& bytes)
{
    return {
        appkit::alert_style::warning,
        "File Open Error",
        wxString::FromUTF8("This file name cannot be read, so the file was not added: " + printable_file_name(bytes)),
        {"OK"}};
}

// Uses read permission, so an unreadable file counts as missing, a readable folder counts as
// present, and a name with no bytes is false.
bool file_exists(const wxFileName& path)
{
    const std::string bytes = file_name_bytes(path.GetFullPath());
    return !bytes.empty() && ::access(bytes.c_str(), R_OK) == 0;
}

// GetExt takes the text after the last dot of the final component, so "a.tar.RAF" matches "raf".
bool has_extension(const wxString& path, const char* ext)
{
    return wxFileName(path).GetExt().IsSameAs(ext, false);
}

// Stems come in a fixed order, and duplicates are kept. For "A_1-2" the stems are "A_1", "A_1",
// "A", "A", "A_1"; the last comes from find_last_of("- "), which finds the "-" at index 3.
std::vector<wxString> external_edit_stems(const wxString& n)
{
    std::vector<wxString> stems;
    auto cut = [&](size_t i) {
        if (i != wxString::npos)
            stems.push_back(n.Left(i));
    };
    // Searches that start at index 1 skip a separator at the front, so these calls never give an
    // empty stem.
    cut(find_from(n, external_edit_marker, 1));
    cut(find_from(n, "-", 1));
    cut(n.rfind('-'));
    cut(find_from(n, "_", 1));
    cut(n.rfind('_'));
    cut(find_from(n, "--", 1));
    cut(find_from(n, "__", 1));
    cut(find_from(n, " -", 1));
    cut(n.find_last_of("- "));
    cut(find_from(n, " (", 1));
    return stems;
}

// Tries, in order, the stem cut at the marker, the whole name, and then each stem from
// external_edit_stems, all in the file's folder; the first regular RAF found wins.
wxString find_associated_raf(const wxString& path)
{
    const wxFileName p(path);
    const wxString folder = p.GetPath();
    const wxString name = p.GetName();

    // 1. The name cut before the marker (in the file's own name only).
    size_t marker = name.find(external_edit_marker);
    // The marker is looked for in the base name only, never in the folder; without it the whole
    // name is the stem.
    wxString stem = marker == wxString::npos ? name : name.Left(marker);
    wxString found = find_raf_with_stem(folder, stem);
    if (found.empty()) {
        // The second try uses the folder with ".", ".." and "~" resolved and made absolute, after
        // the folder as given found nothing.
        wxFileName standard(folder, stem);
        standard.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_TILDE | wxPATH_NORM_ABSOLUTE);
        found = find_raf_with_stem(standard.GetPath(), standard.GetFullName());
    }
    if (!found.empty())
        return found;
    // 2. The name as it is.
    found = find_raf_with_stem(folder, name);
    if (!found.empty())
        return found;
    // 3. The name cut at the separators editors add.
    for (const wxString& s : external_edit_stems(name)) {
        found = find_raf_with_stem(folder, s);
        if (!found.empty())
            return found;
    }
    return {};
}

void openFiles(const intake_services& s, const std::vector<wxString>& paths, bool filter_by_ext, int trim_dirs)
{
    bool folder_alert_shown = false;
    for (const wxString& path : paths) {
        const wxFileName input(path);
        // With filter_by_ext false, every path is taken as a RAF and the existence and folder
        // checks below are skipped.
        const bool is_raf = !filter_by_ext || has_extension(path, "raf");
        // A missing or unreadable path is skipped without an alert.
        if (filter_by_ext && !file_exists(input))
            continue;
        // Only a folder intake searches folders (collect_chosen_files): a
        // folder named here is not a file to convert, whatever its name
        // says (shoot.RAF, edit.dng, notes.xmp).
        if (filter_by_ext && is_directory(path)) {
            s.alerts->show(unsupported_file_alert(), {});
            continue;
        }

        if (is_raf) {
            output_folder_choice folder = output_folder_for(s, input, trim_dirs);
            if (!folder.ok) {
                // One alert for the whole hand-over; nothing is written into
                // a folder the user did not choose.
                if (!folder_alert_shown)
                    s.alerts->show(s.save_to->mSaveToLocation == 1 ? subfolder_name_alert() : save_to_folder_alert(),
                                   {});
                // Set even after the first alert, so later inputs in the same call skip silently.
                folder_alert_shown = true;
                continue;
            }
            // The number is taken only after the folder is known to be good, so a skipped input
            // uses no sequence number.
            const int sequence = s.queue->get_sequence_start_and_increment();
            const wxString name = getOutputName(*s.naming, input.GetName(), sequence);
            wxFileName output(folder.folder, name);
            queue_job(s, std::make_unique<OstranaProcessingJob>(*s.options, input, output, false));
            continue;
        }

        if (has_extension(path, "dng") || has_extension(path, "tif") || has_extension(path, "tiff")) {
            const wxString raf = find_associated_raf(path);
            if (raf.empty()) {
                s.alerts->show(missing_raf_alert(), {});
                continue;
            }
            // The RAF is the input and the edit's own path is the output, so the edit is written
            // over.
            auto job = std::make_unique<OstranaProcessingJob>(*s.options, wxFileName(raf), input, true);
            // A DNG whose name carries the word is queued without asking; a TIFF, or a DNG without
            // the word, waits for the question.
            if (has_extension(path, "dng") && input.GetName().Contains(external_edit_word)) {
                queue_job(s, std::move(job));
                continue;
            }
            // The question owns the job until it is answered.
            std::shared_ptr<OstranaProcessingJob> pending(job.release());
            s.alerts->show(overwrite_external_edit_question(), [s, pending](int code) mutable {
                // After the first answer the pointer is reset, so a later call of this callback
                // does nothing.
                if (!pending)
                    return;
                if (code == appkit::alert_first_button)
                    queue_job(s, std::make_unique<OstranaProcessingJob>(std::move(*pending)));
                pending.reset();
            });
            continue;
        }

        if (input.GetFullName().IsSameAs(launch_helper_name, false))
            continue;
        bool sidecar = false;
        for (const char* ext : sidecar_extensions)
            sidecar = sidecar || has_extension(path, ext);
        if (sidecar)
            continue;
        // Anything else draws one alert per path.
        s.alerts->show(unsupported_file_alert(), {});
    }
}

std::vector<chosen_file> collect_chosen_files(const std::vector<wxString>& chosen,
                                              std::vector<unreadable_entry>* unreadable)
{
    std::vector<chosen_file> out;
    // Nothing is recorded when the caller passes no vector.
    auto note = [&](const wxString& p, int error) {
        if (unreadable)
            unreadable->push_back({file_name_bytes(p), error});
    };
    // Shared with walk: each chosen folder sets it before its walk, so files found there carry
    // that folder's depth.
    int trim = -1;
    std::function<void(const wxString&)> walk = [&](const wxString& folder) {
        int error = 0;
        const std::vector<wxString> names = folder_entries(folder, &error);
        if (error != 0)
            note(folder, error);
        for (const wxString& name : names) {
            // Hidden entries are skipped, and hidden folders are not descended into.
            if (name.StartsWith("."))
                continue;
            const wxString p = join(folder, name);
            struct stat st { };
            // lstat does not follow links, so a link to a folder is not S_ISDIR and is not walked.
            if (::lstat(file_name_bytes(p).c_str(), &st) != 0) {
                note(p, errno);
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                walk(p);
            } else if (has_extension(p, "raf") && is_regular_file(p)) {
                // A RAF that cannot be read is recorded with errno instead of being returned.
                if (::access(file_name_bytes(p).c_str(), R_OK) != 0)
                    note(p, errno);
                else
                    out.push_back({p, trim});
            }
        }
    };
    for (const wxString& path : chosen) {
        if (is_directory(path)) {
            // The chosen folder's own depth: outputs mirror the folders below it.
            trim = static_cast<int>(wxFileName::DirName(path).GetDirCount());
            walk(path);
        } else if (::access(file_name_bytes(path).c_str(), F_OK) == 0) {
            out.push_back({path, -1});
        }
    }
    return out;
}

} // namespace kv::app
