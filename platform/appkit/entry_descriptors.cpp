#include "platform/appkit/entry_descriptors.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/appkit/file_attributes.h"

namespace kv::appkit {

namespace {

struct entry_descriptor {
    int fd;
    file_identity identity;
};

// In order of number. Taken before any library's initialiser has run (and
// again only by a test that runs no other thread); only read after, the
// child of a fork included. The first ones are held here and more in
// memory mapped for them: taking them calls no allocator, which a
// preloaded library may have put in the C library's place and not made
// ready yet.
constexpr std::size_t first_room = 256;
constinit entry_descriptor g_first[first_room] = {};
constinit entry_descriptor* g_at_entry = g_first;
constinit std::size_t g_count = 0;
constinit std::size_t g_room = first_room;

// Where /proc cannot be listed, the numbers looked at one by one.
constexpr int most_probed = 65536;

// Before any library's initialiser has run, the calls below go straight to
// the kernel: a function of the C library that a preloaded library puts its
// own in place of may not be ready yet.

// The identity of the file open as `fd`; unknown where it is not open.
file_identity raw_identity_of(int fd)
{
    struct stat st { };
#ifdef SYS_newfstatat
    // The C library's own struct stat is the kernel's where it has this call.
    if (::syscall(SYS_newfstatat, fd, "", &st, AT_EMPTY_PATH) != 0)
        return {};
#else
    if (::fstat(fd, &st) != 0)
        return {};
#endif
    return identity_from(st);
}

// Room for one more; false where no memory can be mapped for it.
bool make_room()
{
    if (g_count < g_room)
        return true;
    const std::size_t room = g_room * 2;
    void* more = reinterpret_cast<void*>(::syscall(SYS_mmap, nullptr, room * sizeof(entry_descriptor),
                                                   PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (more == MAP_FAILED)
        return false;
    auto* moved = static_cast<entry_descriptor*>(more);
    std::copy(g_at_entry, g_at_entry + g_count, moved);
    if (g_at_entry != g_first)
        ::syscall(SYS_munmap, g_at_entry, g_room * sizeof(entry_descriptor));
    g_at_entry = moved;
    g_room = room;
    return true;
}

// Notes `fd` in its place by number, with the file it is.
void note(int fd)
{
    const file_identity identity = raw_identity_of(fd);
    if (!identity.known || !make_room())
        return;
    std::size_t at = g_count;
    for (; at > 0 && g_at_entry[at - 1].fd > fd; --at)
        g_at_entry[at] = g_at_entry[at - 1];
    g_at_entry[at] = {fd, identity};
    ++g_count;
}

// The descriptor named by a /proc/self/fd entry; -1 for "." and "..".
int named_descriptor(const char* name)
{
    long fd = 0;
    if (*name == '\0')
        return -1;
    for (; *name; ++name) {
        if (*name < '0' || *name > '9' || fd > INT_MAX / 10)
            return -1;
        fd = fd * 10 + (*name - '0');
    }
    return fd <= INT_MAX ? static_cast<int>(fd) : -1;
}

// Notes every descriptor /proc/self/fd lists but its own; false where it
// cannot be listed.
bool note_listed()
{
    const int listing =
        static_cast<int>(::syscall(SYS_openat, AT_FDCWD, "/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (listing < 0)
        return false;
    alignas(dirent64) char entries[4096];
    long got = 0;
    while ((got = ::syscall(SYS_getdents64, listing, entries, sizeof entries)) > 0) {
        for (long at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
            const int fd = named_descriptor(entry->d_name);
            if (fd >= 0 && fd != listing)
                note(fd);
            at += entry->d_reclen;
        }
    }
    ::syscall(SYS_close, listing);
    return got == 0;
}

// The descriptor table's size as this process's limit gives it.
long descriptor_limit()
{
    struct rlimit64 limit { };
    if (::syscall(SYS_prlimit64, 0, RLIMIT_NOFILE, nullptr, &limit) != 0 || limit.rlim_cur == RLIM64_INFINITY)
        return most_probed;
    return static_cast<long>(std::min<rlim64_t>(limit.rlim_cur, most_probed));
}

// Run by the dynamic loader from the program's preinit array, which it runs
// before the initialiser of any shared library the program loads,
// preloaded ones included (those run after it, in the order of their
// dependencies); only an executable has one, so this object is linked
// into programs only (a shared library linking it fails to link). So the
// descriptors are taken before a library could open one.
void take_before_libraries(int, char**, char**)
{
    take_descriptors_at_entry();
}

using preinit_function = void (*)(int, char**, char**);
[[gnu::section(".preinit_array"), gnu::used]] preinit_function taken_before_libraries = take_before_libraries;

// The descriptor is open as the file it was at entry.
bool still_as_at_entry(const entry_descriptor& e)
{
    return same_file(identity_of(e.fd), e.identity);
}

// Closes the descriptors from `from` to `to`, both included, or with
// `on_exec` marks them to close on exec.
void close_span(unsigned from, unsigned to, long open_max, bool on_exec)
{
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, from, to, on_exec ? CLOSE_RANGE_CLOEXEC : 0u) == 0)
        return;
#endif
    const long limit = open_max > 0 ? open_max : most_probed;
    const long last = std::min<long>(to, limit - 1);
    for (long fd = from; fd <= last; ++fd) {
        if (!on_exec) {
            ::close(static_cast<int>(fd));
            continue;
        }
        const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0)
            ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
    }
}

// Closes, or marks to close on exec, every descriptor but those still open
// as at entry and the `kept` ones.
void close_not_at_entry(const int* kept, std::size_t kept_count, long open_max, bool on_exec)
{
    unsigned from = 0; // the numbers below are dealt with
    for (;;) {
        // The lowest descriptor from `from` on that stays open.
        long next = -1;
        for (std::size_t i = 0; i < kept_count; ++i)
            if (kept[i] >= 0 && static_cast<unsigned>(kept[i]) >= from && (next < 0 || kept[i] < next))
                next = kept[i];
        for (std::size_t i = 0; i < g_count; ++i) {
            const entry_descriptor& e = g_at_entry[i];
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
            close_span(from, UINT_MAX, open_max, on_exec);
            return;
        }
        if (static_cast<unsigned>(next) > from)
            close_span(from, static_cast<unsigned>(next) - 1, open_max, on_exec);
        from = static_cast<unsigned>(next) + 1;
    }
}

} // namespace

void take_descriptors_at_entry()
{
    g_count = 0;
    if (note_listed())
        return;
    g_count = 0;
    const long probed = descriptor_limit();
    for (int fd = 0; fd < probed; ++fd)
        if (::syscall(SYS_fcntl, fd, F_GETFD) != -1)
            note(fd);
}

void close_descriptors_not_at_entry(const int* kept, std::size_t kept_count, long open_max)
{
    close_not_at_entry(kept, kept_count, open_max, false);
}

void close_descriptors_not_at_entry_on_exec(long open_max)
{
    close_not_at_entry(nullptr, 0, open_max, true);
}

} // namespace kv::appkit
