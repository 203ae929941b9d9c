// The reaper of a test process's temporary folders (temp_folder): it
// removes those still there once the test process, and every process forked
// from it that still holds its end of the socket, has ended, however they
// ended (SIGKILL included), and then ends itself.
//
// Descriptor 0 is the socket the test process tells of its folders
// (reaper/folder_records.h); on descriptor 1 this program tells the process
// id of the one that waits, then lets go of it. The test process starts it
// in a session of its own, so no signal sent to the test's process group or
// terminal reaches it, and the waiting is done by a child of its own: no
// longer under the test process, it is not ended with the tree of processes
// of a test that is stopped for taking too long. A folder is removed as
// temp_folder removes it (made_folder_removal.h): only while it is the
// folder made, never through a link, never inside another mount.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/appkit/unique_fd.h"
#include "tests/support/made_folder_removal.h"
#include "tests/support/reaper/folder_records.h"

namespace {

using kv::appkit::unique_fd;

// The folder at `path` when it is the user's and empty: the process ended
// after making it (or after finding the name taken) and before telling more.
// Removed by its name, which only an empty folder goes by (never a link).
void remove_named(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return;
    const std::string name = path.substr(slash + 1);
    const unique_fd parent(::open(slash == 0 ? "/" : path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st { };
    if (parent.get() >= 0 && ::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(st.st_mode) && st.st_uid == ::geteuid())
        ::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR);
}

} // namespace

int main()
{
    const pid_t waiting = ::fork();
    if (waiting < 0)
        return 1;
    if (waiting > 0) {
        ::dprintf(STDOUT_FILENO, "%d\n", static_cast<int>(waiting));
        return 0;
    }
    // Nothing of the test's is held: not its output, nor a folder.
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0 || ::dup2(null, STDOUT_FILENO) < 0 || ::chdir("/") != 0)
        return 1;
    if (null > STDERR_FILENO)
        ::close(null);

    std::multiset<std::string> made;
    std::vector<char> record(kv::test_support::folder_records::most);
    for (;;) {
        const ssize_t n = ::recv(STDIN_FILENO, record.data(), record.size(), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // every holder of the other end has ended
        const std::string key(record.data() + 1, static_cast<std::size_t>(n) - 1);
        if (record[0] == '+')
            made.insert(key);
        else if (const auto it = made.find(key); record[0] == '-' && it != made.end())
            made.erase(it);
    }
    // The folders first: a name is only left for a folder not told of.
    for (const std::string& key : made) {
        uintmax_t device = 0, inode = 0;
        int at = 0;
        if (std::sscanf(key.c_str(), "D %" SCNuMAX " %" SCNuMAX " %n", &device, &inode, &at) == 2 && at > 0)
            kv::test_support::remove_made_folder(
                key.substr(static_cast<std::size_t>(at)),
                kv::appkit::file_identity{true, static_cast<dev_t>(device), static_cast<ino_t>(inode)});
    }
    for (const std::string& key : made)
        if (key.rfind("N ", 0) == 0)
            remove_named(key.substr(2));
    return 0;
}
