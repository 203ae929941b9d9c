/*
 * Turns a trust_refusal into the words a log line puts after a file's name, and opens a user's
 * file for reading in two steps. locate_through_own_links resolves the path under the own-links
 * rule, then open_regular_file_at opens the regular file at that location. The first step that is
 * refused or fails ends the open, and its reason is left in the returned user_file, which then
 * holds no descriptor.
 */
#include "platform/appkit/user_files.h"

#include <fcntl.h>

namespace kv::appkit {

std::string user_file_refusal(const trust_refusal& refusal, const std::string& named)
{
    switch (refusal.what) {
    case trust_refusal::object::link:
        // When the refused link is the very path the caller named, the log line already shows that
        // name, so it is not repeated.
        if (refusal.problem == trust_problem::owned_by_other_user)
            return refusal.path == named ? "a link owned by another user"
                                         : refusal.path + " is a link owned by another user";
        break;
    case trust_refusal::object::file:
        // An empty path stands for the named file itself; otherwise the message names the target
        // that a link led to.
        if (refusal.problem == trust_problem::not_regular_file)
            return refusal.path.empty() ? "not a regular file"
                                        : "it leads to " + refusal.path + ", which is not a regular file";
        break;
    case trust_refusal::object::folder:
        break;
    }
    return refusal.describe();
}

user_file open_user_file(const std::string& path)
{
    user_file file;
    // True, with the reason in `file`, when a step was refused or failed.
    const auto stopped = [&](const trust_refusal& refusal, int error) {
        if (refusal)
            file.refusal = user_file_refusal(refusal, path);
        else
            file.error = error;
        // A refusal is kept ahead of the errno, so a step that was both refused and failed reports
        // only the refusal.
        return refusal || error != 0;
    };
    const trusted_location at = locate_through_own_links(path);
    if (stopped(at.refusal, at.error))
        return file;
    trusted_file opened = open_regular_file_at(at, O_RDONLY | O_NOCTTY);
    if (stopped(opened.refusal, opened.error))
        return file;
    // Opened without waiting; reads from here on may wait as usual.
    const int flags = ::fcntl(opened.fd.get(), F_GETFL);
    // If F_GETFL fails, the descriptor is handed over with O_NONBLOCK still set.
    if (flags >= 0)
        (void)::fcntl(opened.fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    file.fd = std::move(opened.fd);
    file.st = opened.st;
    return file;
}

} // namespace kv::appkit
