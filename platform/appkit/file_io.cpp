#include "platform/appkit/file_io.h"

#include <cerrno>

#include <unistd.h>

namespace kv::appkit {

int read_whole_file(int fd, std::size_t limit, std::string* data)
{
    data->clear();
    char buffer[65536];
    for (;;) {
        // One byte past the limit tells a file of `limit` bytes from a larger one.
        const std::size_t room = limit - data->size();
        const std::size_t wanted = room < sizeof buffer ? room + 1 : sizeof buffer;
        const ssize_t n = ::read(fd, buffer, wanted);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return 0;
        data->append(buffer, static_cast<std::size_t>(n));
        if (data->size() > limit)
            return EFBIG;
    }
}

} // namespace kv::appkit
