// Stands in for a library another user leaves in a folder under a name the
// programs load: once loaded, its constructor appends the path it was loaded
// from to the file that KV_PLANTED_MARKER names. It calls the C library only,
// which may be all that works in a program that loaded it.
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

__attribute__((constructor)) void planted_library_loaded()
{
    const char* marker = std::getenv("KV_PLANTED_MARKER");
    if (!marker || !*marker)
        return;
    Dl_info self{};
    const char* name = ::dladdr(reinterpret_cast<void*>(&planted_library_loaded), &self) && self.dli_fname
                           ? self.dli_fname
                           : "an unknown path";
    const int fd = ::open(marker, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    char newline[] = "\n";
    const iovec line[] = {{const_cast<char*>(name), std::strlen(name)}, {newline, 1}};
    const ssize_t written = ::writev(fd, line, 2);
    (void)written;
    ::close(fd);
}

} // namespace
