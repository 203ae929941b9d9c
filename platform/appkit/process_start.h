#pragma once
// Starting other programs, never through a shell and never waiting for them.
//
// is_executable_file:   an absolute path naming a regular file (links
//                       followed) that this process may execute;
//                       executable_file_problem says in words why a path
//                       is not one.
// open_trusted_program: opens a program to start under the trust rule of
//                       platform/appkit/trusted_paths.h: the file is the
//                       user's or root's and no one else can write it, and
//                       so is every folder on its way (a sticky folder of
//                       the user's or root's, as /tmp, where the entry used
//                       is the user's or root's: no one else can rename it
//                       there), every link followed the user's or root's.
//                       A script's interpreter (its "#!" line, read over
//                       the same bytes as the kernel reads it), and the
//                       interpreter's own where that is a script too, is
//                       held to the same rule and opened the same way, as
//                       deep as the kernel goes (five scripts, each run by
//                       the next, then a binary); a line the kernel would
//                       not run, or a sixth script, opens nothing.
//                       The binary at the end (the program, or the last
//                       interpreter) names the loader the kernel opens by
//                       its path to start it (an ELF program's PT_INTERP,
//                       platform/appkit/elf_loader.h): each loader it
//                       names is held to the same rule; one named by a
//                       relative path (followed from the working folder)
//                       is refused. A program the user may run but not
//                       read (mode 0711) is opened too; it is started only
//                       as a binary, never as a script, and the loader it
//                       names, which cannot be read here, is the one its
//                       owner (the user or root) gave it. A loader that is
//                       missing or not executable, or ELF program headers
//                       that do not hold, open nothing, as the kernel
//                       starts nothing then. The libraries the loader
//                       loads are its own search's.
// open_with_application: starts the program opened so, as the kernel
//                       would start it (argument vector, never a shell),
//                       with the file as the program's one argument, and
//                       does not wait for it. A script is handed to its
//                       interpreter by its path, as the kernel hands it
//                       (the interpreter, the line's argument, the
//                       script's path, then its arguments; nested ones the
//                       same way), so it sees its own path as $0: the walk
//                       made sure only the user or root can change what
//                       the paths of the script, its interpreters and the
//                       loader lead to. The binary at the end is the very file checked
//                       (a name renamed meanwhile changes nothing), started
//                       from its descriptor, so no interpreter that was not
//                       read here ever runs. Where it cannot be started,
//                       `error` (where given) says why: the errno of the
//                       start (the kernel's answer to the exec, as ENOEXEC
//                       for a file it cannot run, ENOENT for a loader or
//                       interpreter it cannot find, or of the pipe or the
//                       fork before it); start_error_text puts it in words.
// open_url:             does the same with the desktop's opener
//                       (xdg-open); its `ended` runs on another thread once
//                       the opener has ended, with whether it exited with
//                       status 0 (xdg-open that finds no program for the
//                       address exits non-zero).
//
// A program starts in a process group of its own (a stop key at our
// terminal does not reach it), with no signal blocked and each signal's
// disposition as this process came to it (platform/appkit/entry_signals.h):
// ignored where this process was started with it ignored (a viewer started
// under nohup ignores SIGHUP too), the default elsewhere, whatever this
// process made of it for its own use (its stop signals, SIGPIPE and
// SIGXFSZ, SIGCHLD). It gets the descriptors this process came with, those
// still open as the files they were then (platform/appkit/entry_descriptors.h),
// and no other: none that this process, or a library in it, opened since,
// close-on-exec or not, whatever another thread opens while it starts. It
// gets this process's environment and is reaped when it ends. Every call
// answers whether the program was started; none throws.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/trusted_paths.h"
#include "platform/appkit/unique_fd.h"

namespace kv::appkit {

bool is_executable_file(const std::string& path);
// Why `path` is not what is_executable_file accepts, the path named
// printably: "/x/Edits is a folder", "/x/a.RAF is not executable for
// you", "there is no /x/viewer", "viewer is not a full path"; empty when
// it is one.
std::string executable_file_problem(const std::string& path);

// A program opened to be started: the descriptor of the very file that
// runs, or why there is none.
struct trusted_program {
    // An interpreter that a "#!" line names, with the one argument the line
    // may give it.
    struct interpreter {
        unique_fd fd;
        std::string path; // as the line names it
        std::optional<std::string> argument;
    };

    // Open to read, or only to start it (O_PATH) where the user may not
    // read it; not open when the program may not be started.
    unique_fd fd;
    std::string path; // as it was named
    // A script's interpreter, then that one's where it is a script too: the
    // last of them is what is executed.
    std::vector<interpreter> interpreters;
    int error = 0;                  // errno when there is no such program to start (EACCES: not executable)
    trust_refusal refusal;          // the program, an interpreter, or a folder or link on the way is not trusted
    bool too_many_scripts = false;  // `failed_interpreter` is a sixth script in a row (`error` ELOOP)
    std::string failed_interpreter; // the interpreter `refusal` or `error` is about; empty when it is the program's
    std::string failed_loader;      // the loader `refusal` or `error` is about; empty when it is none

    bool is_open() const { return fd.get() >= 0; }
    // Why it is refused, in words that follow the program's name in a line:
    // "the program /x/viewer is owned by another user", "the folder /x is
    // writable by other users", "the interpreter /x/python is owned by
    // another user", "the loader /x/ld.so is owned by another user"; empty
    // when it is not refused.
    std::string refusal_text() const;
    // Why it is not open, in words that follow the program's name in a
    // line: refusal_text() where it is refused; else the loader or the
    // interpreter at fault named ("the loader /x/ld.so is missing", "the
    // interpreter /x/python is missing", "the interpreter /x/s6 is a sixth
    // script in a row"), or the program's own problem
    // (executable_file_problem), or the errno ("it cannot be started (Exec
    // format error)"); empty when it is open.
    std::string problem_text() const;
};

// Opens the program at the absolute `path` under the rule above; not open
// when it, an interpreter or a loader it names is refused, missing, not a
// regular file or not executable.
trusted_program open_trusted_program(const std::string& path);

// Where the program is not started and `error` is given, `*error` is why
// (an errno), else 0.
bool open_with_application(const trusted_program& application, const std::string& file, int* error);
// Why a program open_trusted_program opened was not started, from the
// errno open_with_application gave, in words that follow the program's
// name in a line: for ENOENT, which the kernel gives for a program the user
// may only run (not read here) whose loader is missing or that is a
// script, "the loader it names is missing, or it is a script you may not
// read"; else "it cannot be started (Exec format error)".
std::string start_error_text(int error);
bool open_url(const std::string& url, std::function<void(bool exited_ok)> ended = {});

} // namespace kv::appkit
