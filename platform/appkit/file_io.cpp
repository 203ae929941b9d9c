/*
 * Opens a named regular file without following a link or blocking, reads a whole file up to a
 * limit, reads values whose size must be asked first, and retries random names until one is free.
 * The reading helpers answer an errno value, 0 on success.
 */
#include "platform/appkit/file_io.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace kv::appkit {

regular_at open_regular_in(int folder, const std::string& name, int flags)
{
    regular_at file;
    // The type is looked at through the name before opening, so a FIFO or device is never opened;
    // missing is set only for ENOENT.
    if (::fstatat(folder, name.c_str(), &file.st, AT_SYMLINK_NOFOLLOW) != 0) {
        file.error = errno;
        file.missing = errno == ENOENT;
        return file;
    }
    if (S_ISREG(file.st.st_mode)) {
        // O_NOFOLLOW and O_NONBLOCK stop a link or FIFO swapped in after the fstatat from being
        // followed or blocking; fstat then puts in st what the descriptor really is, which the
        // check below reads.
        file.fd.reset(::openat(folder, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (file.fd.get() < 0 || ::fstat(file.fd.get(), &file.st) != 0) {
            file.error = errno;
            file.fd.reset();
            return file;
        }
    }
    if (!S_ISREG(file.st.st_mode)) {
        file.not_regular = true;
        file.fd.reset();
    }
    return file;
}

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

int read_sized(const std::function<ssize_t(char* buffer, std::size_t size)>& get, std::string* out)
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        // get(nullptr, 0) asks only for the size, as the xattr calls do; get must leave errno set
        // when it answers a negative value.
        const ssize_t size = get(nullptr, 0);
        if (size < 0)
            return errno;
        out->resize(static_cast<size_t>(size));
        const ssize_t got = size == 0 ? 0 : get(out->data(), out->size());
        if (got >= 0) {
            out->resize(static_cast<size_t>(got));
            return 0;
        }
        if (errno != ERANGE) // ERANGE: it grew meanwhile
            return errno;
    }
    return ERANGE;
}

std::string random_name_part()
{
    uint64_t value = 0;
    if (::getrandom(&value, sizeof value, GRND_NONBLOCK) != ssize_t(sizeof value)) {
        // Without the kernel's randomness at hand: unpredictable enough
        // for a name that is taken exclusively anyway.
        static std::atomic<uint64_t> sequence{0};
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        value = uint64_t(now.tv_nsec) * 0x9E3779B97F4A7C15ull ^ uint64_t(now.tv_sec) ^ (sequence.fetch_add(1) << 32);
    }
    static_assert(random_name_digits == 2 * sizeof value);
    char digits[random_name_digits + 1];
    std::snprintf(digits, sizeof digits, "%0*llx", int(random_name_digits), static_cast<unsigned long long>(value));
    return digits;
}

int take_fresh_name(const std::function<int(const std::string& random)>& take)
{
    int answer = EEXIST;
    // Retries only while take answers EEXIST, up to fresh_name_attempts times; any other answer,
    // success included, ends it, and EEXIST comes back when every name was taken.
    for (int attempt = 0; attempt < fresh_name_attempts && answer == EEXIST; ++attempt)
        answer = take(random_name_part());
    return answer;
}

} // namespace kv::appkit
