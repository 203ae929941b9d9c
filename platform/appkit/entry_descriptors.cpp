#include "platform/appkit/entry_descriptors.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace kv::appkit {

namespace {

struct entry_descriptor {
    int fd;
    dev_t device;
    ino_t inode;
};

// In order of number. Written before main() (and again only by a test that
// runs no other thread); only read after, the child of a fork included.
std::vector<entry_descriptor> g_at_entry;

// Where /proc cannot be listed, the numbers looked at one by one.
constexpr int most_probed = 65536;

void note(int fd)
{
    struct stat st { };
    if (::fstat(fd, &st) == 0)
        g_at_entry.push_back({fd, st.st_dev, st.st_ino});
}

// The descriptor is open as the file it was at entry.
bool still_as_at_entry(const entry_descriptor& e)
{
    struct stat st { };
    return ::fstat(e.fd, &st) == 0 && st.st_dev == e.device && st.st_ino == e.inode;
}

// Closes the descriptors from `from` to `to`, both included.
void close_span(unsigned from, unsigned to, long open_max)
{
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, from, to, 0u) == 0)
        return;
#endif
    const long limit = open_max > 0 ? open_max : most_probed;
    const long last = std::min<long>(to, limit - 1);
    for (long fd = from; fd <= last; ++fd)
        ::close(static_cast<int>(fd));
}

// Before main(): nothing of the program's has opened a file yet.
[[maybe_unused]] const bool taken_before_main = (take_descriptors_at_entry(), true);

} // namespace

void take_descriptors_at_entry()
{
    g_at_entry.clear();
    if (DIR* listing = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(listing);
        while (const dirent* d = ::readdir(listing)) {
            char* end = nullptr;
            const long fd = std::strtol(d->d_name, &end, 10);
            if (end != d->d_name && *end == '\0' && fd >= 0 && fd <= INT_MAX && fd != own)
                note(static_cast<int>(fd));
        }
        ::closedir(listing);
    } else {
        const long open_max = ::sysconf(_SC_OPEN_MAX);
        const int probed = open_max > 0 && open_max < most_probed ? static_cast<int>(open_max) : most_probed;
        for (int fd = 0; fd < probed; ++fd)
            if (::fcntl(fd, F_GETFD) != -1)
                note(fd);
    }
    std::sort(g_at_entry.begin(), g_at_entry.end(),
              [](const entry_descriptor& a, const entry_descriptor& b) { return a.fd < b.fd; });
}

void close_descriptors_not_at_entry(const int* kept, std::size_t kept_count, long open_max)
{
    unsigned from = 0; // the numbers below are dealt with
    for (;;) {
        // The lowest descriptor from `from` on that stays open.
        long next = -1;
        for (std::size_t i = 0; i < kept_count; ++i)
            if (kept[i] >= 0 && static_cast<unsigned>(kept[i]) >= from && (next < 0 || kept[i] < next))
                next = kept[i];
        for (const entry_descriptor& e : g_at_entry) {
            if (static_cast<unsigned>(e.fd) < from)
                continue;
            if (next >= 0 && e.fd >= next)
                break;
            if (still_as_at_entry(e)) {
                next = e.fd;
                break;
            }
        }
        if (next < 0) {
            close_span(from, UINT_MAX, open_max);
            return;
        }
        if (static_cast<unsigned>(next) > from)
            close_span(from, static_cast<unsigned>(next) - 1, open_max);
        from = static_cast<unsigned>(next) + 1;
    }
}

} // namespace kv::appkit
