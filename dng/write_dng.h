#pragma once
// The DNG save stage: turns the context's finished 16-bit RGB image and its
// metadata into a DNG file with an embedded camera profile, and writes it
// without overwriting anything. Returns a dng_status_* code (dng/dng_status.h).
//
// Output file: every save is written to a hidden temporary file in the
// target's folder (".<name>.<pid>-<random>.kelvane-unfinished", the random
// part unforeseeable, another name tried when one exists), flushed and
// synced, and only then published. The folder is reached through no other
// user's link (platform/appkit/user_files.h), and every name in it is made,
// linked and renamed relative to it. A plain job publishes under the
// output path when nothing of any kind exists there (file, folder, link),
// else under the first free name with "-2", "-3", … before the extension of
// the last path component; each name is taken with link(), which fails when
// the name exists, so concurrent saves to one name get distinct files. A
// stem too long for the counter is shortened until the counter fits. An
// external edit job renames the finished file over its target (the file a
// link of the user's own names): only a regular file that can be opened for
// writing, and only when the new file can be given its owner, group and
// rights (without setuid, setgid and sticky bits; its access list kept);
// otherwise the save fails as a create failure before anything is written
// and the target stays as it was. The new file takes the `user.` extended
// attributes of the file it replaces (a file manager's tags and comment),
// read through that file's descriptor, before it takes the name; one that
// cannot be copied is told (dng_save_report::warnings) and the edit goes on. A
// failure or cancel removes the
// temporary file, so a stopped or killed process never leaves a partial file
// under an output name. Before creating its temporary file, a save removes
// the temporary files of killed runs from the folder: only names of that
// exact form, regular files of this user, whose process no longer exists on
// this machine and which have not changed for ten minutes. Paths are
// converted with the one file-name conversion (platform/appkit/file_names.h),
// so names keep their bytes. On success `output_path` holds the path written.
#include <string>
#include <vector>

#include <wx/string.h>

#include "dng/dng_status.h"
#include "platform/appkit/file_attributes.h"

struct raw_image_context;

// What the job runner decides about one save, filled once per job.
struct dng_save_options {
    int camera_profile_type = 0;
    int bits_per_sample = 0; // 0: the context's depth
    int compression_code = 0;
    bool distortion_opcode = false; // lens-correction opcodes written into the file
    bool chromatic_aberration_opcode = false;
    bool vignetting_opcode = false;
    int baseline_sharpness_choice = 0;
    int baseline_noise_choice = 0;
    int noise_reduction_indicator = 0;
    bool keep_exif = false;
    bool keep_makernote = false;
    bool keep_xmp = false;
    int preview_size = 0;
    int preview_quality = 0;
    bool external_edit = false;
};

// The file a save published, for the file actions that follow it: the
// path it is reached by (the output path; for an external edit, the file
// that a link there named) and the identity of the descriptor it was
// written through, so that the actions can tell whether the name still
// leads to it.
struct dng_saved_file {
    std::string path; // as the file system spells it
    kv::appkit::file_identity identity;
};

// What a save tells besides its result code, for its lines in the log and
// the actions after it.
struct dng_save_report {
    // The system's reason (an errno value) for a failed save, 0 when none is
    // known; a failing write on one of the writer's tile threads counts as
    // the save's.
    int system_error = 0;
    // The file a failed save was writing, for its reason line: the name the
    // new file would have been published under (the first free one when it
    // failed), or the file an external edit replaces; empty when it failed
    // before any file. As the file system spells it.
    std::string failed_file;
    // Why a failed save refused its file before writing anything, in words
    // that follow the file's name ("a link owned by another user", "not a
    // regular file", …); empty when it was not refused.
    std::string refusal;
    // What the save could not carry over to the file it wrote, one entry
    // each, in words that follow the file's name ("extended attribute
    // user.xdg.tags not kept (Permission denied)"); the save went on
    // without it.
    std::vector<std::string> warnings;
    // The file a successful save published; empty, with the identity
    // unknown, when it failed.
    dng_saved_file saved;
};

// The save; what it tells besides its code goes to `report` when one is
// given (it is emptied first).
int write_dng(const wxString& input_path, wxString& output_path, raw_image_context& ctx,
              const dng_save_options& options, dng_save_report* report = nullptr);

// The one check of the lens models (raw/lens_model_check.h) on the opcodes
// a save with these options would record for the context's image:
// dng_status_lens_range when they fail it, else dng_status_ok. write_dng
// makes it before anything is recorded or written; the job runner makes it
// once the image's size is known, so that a file the save would refuse
// fails before the work between.
int check_recorded_lens_models(const raw_image_context& ctx, const dng_save_options& options);

// Removes the temporary files of saves still running in this process; for
// the front end's hard stop, just before the process ends.
void remove_unfinished_dng_outputs();

// The points every save passes, in order: its temporary file created, its
// first buffer written to that file, the whole file written and synced, the
// file published under its name.
enum class dng_save_point { created, writing, written, published };

// Told of each point on the saving thread, while the save waits for it to
// return. None is installed by default; the programs install none (a test
// variant of them stops its saves at a point, to stop the program there).
using dng_save_point_observer = void (*)(dng_save_point point);
void set_dng_save_point_observer(dng_save_point_observer observer);

// The same save with its options one by one, in the order the stage has
// always taken them (`unused` is ignored).
int write_dng(const wxString& input_path, wxString& output_path, raw_image_context& ctx, int camera_profile_type,
              int bits_per_sample, int compression_code, bool distortion_opcode, bool chromatic_aberration_opcode,
              bool vignetting_opcode, int baseline_sharpness_choice, int baseline_noise_choice,
              int noise_reduction_indicator, bool keep_exif, bool keep_makernote, bool keep_xmp, int unused,
              int preview_size, int preview_quality, bool external_edit);
