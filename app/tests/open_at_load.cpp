// Loaded into a program under test, preloaded (LD_PRELOAD) or as an audit
// library (LD_AUDIT, which the loader opens before the program itself and
// before any preloaded one): its initialiser opens the file KV_OPEN_AT_LOAD
// names, without close-on-exec, as a library may open one before main(),
// and writes the number it got into it (so a test sees that it ran). Then
// it takes KV_OPEN_AT_LOAD, LD_PRELOAD and LD_AUDIT out of the environment,
// so the programs the program starts neither load it nor open the file
// themselves. It calls the C library only.
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

__attribute__((constructor)) void open_at_load()
{
    const char* path = std::getenv("KV_OPEN_AT_LOAD");
    if (!path || !*path)
        return;
    const int fd = ::open(path, O_WRONLY | O_APPEND); // left open, handed on by exec
    if (fd >= 0)
        ::dprintf(fd, "%d\n", fd);
    ::unsetenv("KV_OPEN_AT_LOAD");
    ::unsetenv("LD_PRELOAD");
    ::unsetenv("LD_AUDIT");
}

} // namespace

// What the loader asks of an audit library: the interface version it
// speaks, here the loader's own. It audits nothing further.
extern "C" unsigned int la_version(unsigned int version)
{
    return version;
}
