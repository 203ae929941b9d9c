#include "app/desktop/instance_channel.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kv::desktop {

namespace {

constexpr size_t most_bytes = 64u << 20; // a hand-over larger than this is cut off

// A folder only this user can enter.
bool private_folder(const std::string& dir)
{
    struct stat st;
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

std::string runtime_folder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/' && private_folder(runtime))
        return runtime;
    const std::string own = "/tmp/kelvane-" + std::to_string(::getuid());
    if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    return private_folder(own) ? own : std::string();
}

class lock_file {
public:
    explicit lock_file(const std::string& path)
    {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) { }
    }
    ~lock_file()
    {
        if (fd_ >= 0)
            ::close(fd_); // the lock goes with the descriptor
    }
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

bool fill_address(const std::string& path, sockaddr_un* a)
{
    std::memset(a, 0, sizeof *a);
    a->sun_family = AF_UNIX;
    if (path.size() >= sizeof a->sun_path)
        return false;
    std::memcpy(a->sun_path, path.data(), path.size());
    return true;
}

bool write_all(int fd, const char* p, size_t n)
{
    while (n > 0) {
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

std::string absolute(const std::string& path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd))
        return path;
    return std::string(cwd) + "/" + path;
}

// The paths to a listening window; true once it answered that it queued them.
bool hand_over(const std::string& socket, const std::vector<std::string>& paths)
{
    sockaddr_un a;
    if (!fill_address(socket, &a))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    std::string message;
    for (const std::string& p : paths) {
        message += absolute(p);
        message += '\0';
    }
    ok = ok && write_all(fd, message.data(), message.size()) && ::shutdown(fd, SHUT_WR) == 0;
    char answer = 0;
    ssize_t r = -1;
    while (ok && (r = ::recv(fd, &answer, 1, 0)) < 0 && errno == EINTR) { }
    ::close(fd);
    return ok && r == 1;
}

} // namespace

std::string instance_channel::socket_path(const std::string& display)
{
    const std::string dir = runtime_folder();
    if (dir.empty())
        return {};
    std::string name = "kelvane-desktop-";
    for (char c : display.empty() ? std::string("none") : display)
        name += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-') ? c : '_';
    return dir + "/" + name + ".socket";
}

instance_channel::outcome instance_channel::start(const std::vector<std::string>& paths)
{
    if (path_.empty())
        return outcome::unavailable;
    lock_file lock(path_ + ".lock");
    if (!lock.held())
        return outcome::unavailable;
    if (hand_over(path_, paths))
        return outcome::handed_over;

    // No window answers: the socket left by one that ended goes, this one listens.
    sockaddr_un a;
    if (!fill_address(path_, &a))
        return outcome::unavailable;
    ::unlink(path_.c_str());
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0)
        return outcome::unavailable;
    const mode_t mask = ::umask(0177); // the socket: 0600
    const bool bound = ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::umask(mask);
    struct stat st;
    if (!bound || ::lstat(path_.c_str(), &st) != 0 || ::listen(listener_, 16) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
        ::close(listener_);
        listener_ = -1;
        return outcome::unavailable;
    }
    socket_inode_ = st.st_ino;
    return outcome::listening;
}

void instance_channel::serve(std::function<void(std::vector<std::string>)> on_paths)
{
    if (listener_ < 0 || thread_.joinable())
        return;
    on_paths_ = std::move(on_paths);
    thread_ = std::thread([this] { serve_loop(); });
}

void instance_channel::serve_loop()
{
    for (;;) {
        pollfd p[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (p[1].revents)
            return;
        if (!(p[0].revents & POLLIN))
            continue;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) {
            take(connection);
            ::close(connection);
        }
    }
}

void instance_channel::take(int connection)
{
    ucred who{};
    socklen_t size = sizeof who;
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &who, &size) != 0 || who.uid != ::getuid())
        return;
    std::string bytes;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::recv(connection, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return;
        if (n == 0)
            break;
        if (bytes.size() < most_bytes)
            bytes.append(buf, size_t(n));
    }
    std::vector<std::string> paths;
    size_t from = 0;
    for (size_t nul; (nul = bytes.find('\0', from)) != std::string::npos; from = nul + 1)
        if (nul > from)
            paths.push_back(bytes.substr(from, nul - from));
    if (on_paths_)
        on_paths_(std::move(paths));
    write_all(connection, "k", 1);
}

instance_channel::~instance_channel()
{
    if (thread_.joinable()) {
        const char wake = 'w';
        (void)!::write(wake_[1], &wake, 1);
        thread_.join();
    }
    if (listener_ >= 0) {
        // Closed first: a program handing over now (it holds the lock) is
        // refused instead of waiting for an answer. Then, under the lock, our
        // socket goes, unless a window that started meanwhile put its own there.
        ::close(listener_);
        lock_file lock(path_ + ".lock");
        struct stat st;
        if (::lstat(path_.c_str(), &st) == 0 && st.st_ino == socket_inode_)
            ::unlink(path_.c_str());
    }
    for (int fd : wake_)
        if (fd >= 0)
            ::close(fd);
}

} // namespace kv::desktop
