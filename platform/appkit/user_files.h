#pragma once
// The files a conversion reads and writes, which may lie in any user's
// folder: a RAF named or found in a folder, its sidecar, the output folder,
// the DNG and the file an external edit replaces.
//
// A link on the way to one of them is followed only when it belongs to the
// user who runs the program or to root (walk_rule::own_links): another
// user's link could point anywhere this user may read or write, so it is
// not followed and the file is refused with the reason. A file that is read
// must be a regular file; it is opened without waiting (a FIFO or a device
// at its name is never opened for good), and its kind is checked on the
// descriptor.
#include <string>

#include <sys/stat.h>

#include "platform/appkit/trusted_paths.h"
#include "platform/appkit/unique_fd.h"

namespace kv::appkit {

// Why a file of a conversion is not used, in words that follow its name
// in a log line ("…/x.RAF: a link owned by another user"); `named` is the
// path as the caller gave it, so a link at that very name is not named
// twice.
std::string user_file_refusal(const trust_refusal& refusal, const std::string& named);

// A file opened for reading: its descriptor and what fstat says of it;
// otherwise the errno (`error`), or why it was refused (`refusal`).
struct user_file {
    unique_fd fd;
    struct stat st { };
    int error = 0;
    std::string refusal;

    bool is_open() const { return fd.get() >= 0; }
};

// Opens `path` (absolute, or relative to the working folder) for reading
// under the rule above.
user_file open_user_file(const std::string& path);

} // namespace kv::appkit
