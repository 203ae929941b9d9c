// A toolkit module for the tests: named in a settings file (gtk-modules), it
// leaves the file KV_MARK_FILE names as soon as it is loaded, before any of
// its functions is called, so a test sees whether the window loaded it.
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

__attribute__((constructor)) void leave_mark()
{
    if (const char* mark = std::getenv("KV_MARK_FILE")) {
        const int fd = ::open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
    }
}

} // namespace

// What the toolkit calls once it has loaded a module.
extern "C" __attribute__((visibility("default"))) void gtk_module_init(int*, char***) { }
