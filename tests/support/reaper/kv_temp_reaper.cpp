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
// of a test that is stopped for taking too long.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/support/reaper/folder_records.h"

namespace {

// Closes the descriptor when it goes.
struct descriptor {
    int fd;
    explicit descriptor(int d) : fd(d) { }
    ~descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;
};

void remove_entry(int folder, const char* name);

// Removes what `folder` holds: links themselves, never what they lead to.
void empty_folder(int folder)
{
    const int listing = ::dup(folder);
    if (listing < 0)
        return;
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return;
    }
    // Read first, removed after: a folder that changes under readdir may
    // skip entries.
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    for (const std::string& name : names)
        remove_entry(folder, name.c_str());
}

void remove_entry(int folder, const char* name)
{
    struct stat st { };
    if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (!S_ISDIR(st.st_mode)) {
        ::unlinkat(folder, name, 0);
        return;
    }
    // A folder of the user's that a test made unreadable or unwritable.
    if ((st.st_mode & S_IRWXU) != S_IRWXU && st.st_uid == ::geteuid())
        ::fchmodat(folder, name, (st.st_mode & 07777) | S_IRWXU, 0);
    const descriptor inside(::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (inside.fd < 0)
        return;
    empty_folder(inside.fd);
    ::unlinkat(folder, name, AT_REMOVEDIR);
}

// `path` split at its last '/', the folder it lies in opened; -1 when not.
int open_parent(const std::string& path, std::string& name)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return -1;
    name = path.substr(slash + 1);
    const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    return ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The folder made at `path`, with what it holds, while it is that folder.
// Only its user could put another in its place between the look and the
// removal (its parent is the user's own TMPDIR or the sticky /tmp).
void remove_made(const std::string& path, dev_t device, ino_t inode)
{
    std::string name;
    const descriptor parent(open_parent(path, name));
    if (parent.fd < 0)
        return;
    const descriptor folder(::openat(parent.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st { };
    if (folder.fd < 0 || ::fstat(folder.fd, &st) != 0 || st.st_dev != device || st.st_ino != inode)
        return;
    // A program of the test's that the kernel is still ending may write
    // once more; each round takes what came.
    for (int round = 0; round < 100; ++round) {
        empty_folder(folder.fd);
        if (::unlinkat(parent.fd, name.c_str(), AT_REMOVEDIR) == 0 || errno != ENOTEMPTY)
            return;
    }
}

// The folder at `path` when it is the user's and empty: the process ended
// after making it (or after finding the name taken) and before telling more.
void remove_named(const std::string& path)
{
    std::string name;
    const descriptor parent(open_parent(path, name));
    struct stat st { };
    if (parent.fd >= 0 && ::fstatat(parent.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
        st.st_uid == ::geteuid())
        ::unlinkat(parent.fd, name.c_str(), AT_REMOVEDIR);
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
            remove_made(key.substr(static_cast<std::size_t>(at)), static_cast<dev_t>(device),
                        static_cast<ino_t>(inode));
    }
    for (const std::string& key : made)
        if (key.rfind("N ", 0) == 0)
            remove_named(key.substr(2));
    return 0;
}
