#include "app/desktop/instance_channel.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace kv::desktop {

namespace {

using clock_type = std::chrono::steady_clock;

constexpr size_t most_bytes = 64u << 20; // a larger hand-over is not taken
constexpr size_t most_connections = 64;  // more at once wait in the backlog
constexpr char answer_taken = 'k';
constexpr char answer_closing = 'n';
constexpr char answer_wait = 'w';     // the final answer comes once a question is answered
constexpr char answer_starting = 's'; // the final answer comes once the window is up
constexpr char answer_there = 'b';    // the window is up; its main thread has not come to the hand-over yet
// How often a sender looks again while a window is closing.
constexpr std::chrono::milliseconds closing_poll{100};

// "" when the path is relative and the working folder has no name (it was
// removed, or its name is too long).
std::string absolute(const std::string& path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd))
        return {};
    return std::string(cwd) + "/" + path;
}

// The store's file as the system finds it: links and "." or ".." resolved,
// through its folder when the file does not exist yet. No store (no home
// folder): one name, wherever the program starts.
std::string resolved_store(const std::string& store)
{
    if (store.empty())
        return {};
    const std::string named = absolute(store);
    const std::string& path = named.empty() ? store : named;
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf))
        return buf;
    const auto slash = path.rfind('/');
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    if (::realpath(folder.c_str(), buf))
        return std::string(buf) + (std::string(buf) == "/" ? "" : "/") + path.substr(slash + 1);
    return path;
}

int milliseconds_until(clock_type::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, INT_MAX));
}

enum class waited { ready, timed_out, stopped };

// Waits for `events` on a non-blocking socket (-1: none) until the deadline,
// or until `stop` (-1: none) is readable: a stop signal is pending. The
// signal is left pending.
waited wait_for(int fd, short events, clock_type::time_point deadline, int stop)
{
    for (;;) {
        pollfd p[2] = {{fd, events, 0}, {stop, POLLIN, 0}};
        const int r = ::poll(p, 2, milliseconds_until(deadline));
        if (r > 0 && p[1].revents)
            return waited::stopped;
        if (r > 0)
            return waited::ready;
        if (r < 0 && errno != EINTR)
            return waited::timed_out;
        // poll() counts whole milliseconds, and may end a little early.
        if (clock_type::now() >= deadline)
            return waited::timed_out;
    }
}

enum class sent {
    taken,          // the window took the paths in
    closing,        // the window is closing and took nothing
    no_listener,    // nothing listens on the socket
    no_answer,      // connected, but no word in time (or the window dropped us)
    still_starting, // the window said "starting" until the starting limit
    not_taken,      // the window said "there" until the starting limit
    stopped,        // a stop signal came: the connection is closed unanswered
};

// `answer_within`: from connecting to the window's first word, and from each
// word to the next; `starting_within`: from the first "starting" or "there"
// to the window's answer. `stop`: readable on a stop signal (-1: none).
sent send_paths(const sockaddr_un& a, const std::string& message, std::chrono::milliseconds answer_within,
                std::chrono::milliseconds starting_within, const std::function<void()>& told_to_wait,
                const std::function<void()>& told_starting, int stop)
{
    auto deadline = clock_type::now() + answer_within;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return sent::no_listener;
    // A stopped window's backlog fills up: connecting is retried until the deadline.
    int r;
    while ((r = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a)) != 0 &&
           (errno == EAGAIN || errno == EINTR)) {
        if (clock_type::now() >= deadline) {
            ::close(fd);
            return sent::no_answer;
        }
        if (wait_for(-1, 0, std::min(deadline, clock_type::now() + std::chrono::milliseconds(20)), stop) ==
            waited::stopped) {
            ::close(fd);
            return sent::stopped;
        }
    }
    // The listener is checked as the window checks its callers: paths go to
    // a window of this user only. Another user's listener is as none.
    ucred listener{};
    socklen_t size = sizeof listener;
    if (r != 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &listener, &size) != 0 || listener.uid != ::getuid()) {
        ::close(fd);
        return sent::no_listener;
    }
    size_t done = 0;
    while (done < message.size()) {
        const ssize_t w = ::send(fd, message.data() + done, message.size() - done, MSG_NOSIGNAL);
        if (w > 0) {
            done += size_t(w);
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else if (w < 0 && errno == EAGAIN) {
            const waited ready = wait_for(fd, POLLOUT, deadline, stop);
            if (ready == waited::stopped) {
                ::close(fd);
                return sent::stopped;
            }
            if (ready != waited::ready)
                break;
        } else {
            break;
        }
    }
    // Read the answer even when the window stopped reading: a window that
    // is ending answers "closing" before it lets go.
    if (done == message.size())
        ::shutdown(fd, SHUT_WR);
    char answer = 0;
    ssize_t n = -1;
    bool waiting = false;
    bool told_starting_once = false;
    auto start_given_up = clock_type::time_point::max();
    char last_word = 0;
    for (;;) {
        const waited ready = wait_for(fd, POLLIN, deadline, stop);
        if (ready == waited::stopped) {
            // Closed unanswered: a window that has not claimed the paths
            // yet finds the sender gone and takes nothing.
            ::close(fd);
            return sent::stopped;
        }
        if (ready != waited::ready)
            break;
        n = ::recv(fd, &answer, 1, 0);
        if (n == 1 && answer == answer_wait) {
            // The window lives and asks its user first: the final answer
            // comes when they have answered, or the window ends. Meanwhile
            // it says "wait" again every second or so; a window that falls
            // silent (stopped, hung) is not waited for.
            if (!waiting && told_to_wait)
                told_to_wait();
            waiting = true;
            last_word = answer;
            deadline = clock_type::now() + answer_within;
            n = -1;
            continue;
        }
        if (n == 1 && (answer == answer_starting || answer == answer_there)) {
            // The window is not up yet and takes the paths once it is, or is
            // up and its main thread has not come to them yet. Its serving
            // thread says so every second or so; a window that falls silent
            // (stopped) is not waited for, nor one whose start hangs or that
            // never comes to them.
            const auto now = clock_type::now();
            if (start_given_up == clock_type::time_point::max())
                start_given_up = now + starting_within;
            if (answer == answer_starting && told_starting && !std::exchange(told_starting_once, true))
                told_starting();
            last_word = answer;
            deadline = std::min(now + answer_within, start_given_up);
            n = -1;
            continue;
        }
        if (n >= 0 || (errno != EINTR && errno != EAGAIN))
            break;
    }
    ::close(fd);
    if (n == 1 && answer == answer_taken)
        return sent::taken;
    if (n == 1 && answer == answer_closing)
        return sent::closing;
    // Still told "starting" or "there" when the starting limit ran out.
    if (n < 0 && deadline == start_given_up && clock_type::now() >= start_given_up)
        return last_word == answer_starting ? sent::still_starting
               : last_word == answer_there  ? sent::not_taken
                                            : sent::no_answer;
    return sent::no_answer;
}

std::vector<std::string> split_paths(std::string& bytes)
{
    std::vector<std::string> paths;
    size_t from = 0;
    for (size_t nul; (nul = bytes.find('\0', from)) != std::string::npos; from = nul + 1)
        if (nul > from)
            paths.push_back(bytes.substr(from, nul - from));
    bytes.clear();
    return paths;
}

} // namespace

socket_location::socket_location(std::string path, bool make) : path_(std::move(path))
{
    const auto slash = path_.rfind('/');
    name_ = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    std::string folder = slash == std::string::npos ? std::string(".")
                         : slash == 0               ? std::string("/")
                                                    : path_.substr(0, slash);
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    // The folder's parent, reached from open folders, and the folder's own
    // name in it.
    const auto up = folder.rfind('/');
    const std::string parent = up == std::string::npos ? std::string(".")
                               : up == 0               ? std::string("/")
                                                       : folder.substr(0, up);
    const std::string own = up == std::string::npos ? folder : folder.substr(up + 1);
    const appkit::trusted_location at = appkit::locate_folder_through_own_links(parent);
    if (at.refusal) {
        problem_ = folder + ": " + at.refusal.describe();
        return;
    }
    if (at.error != 0) {
        problem_ = folder + ": " + std::strerror(at.error);
        return;
    }
    if (make && ::mkdirat(at.folder.get(), own.c_str(), 0700) != 0 && errno != EEXIST) {
        problem_ = folder + ": " + std::strerror(errno);
        return;
    }
    // The folder itself, not a link to one, checked on what was opened.
    appkit::unique_fd opened(::openat(at.folder.get(), own.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (opened.get() < 0 || ::fstat(opened.get(), &st) != 0)
        problem_ = folder + ": " + std::strerror(errno);
    else if (!S_ISDIR(st.st_mode))
        problem_ = folder + " is not a folder";
    else if (st.st_uid != ::getuid())
        problem_ = folder + " belongs to another user";
    else if ((st.st_mode & 077) != 0)
        problem_ = folder + " can be entered by other users";
    else
        folder_ = std::move(opened);
}

bool socket_location::address(sockaddr_un* a) const
{
    std::memset(a, 0, sizeof *a);
    a->sun_family = AF_UNIX;
    if (!is_open())
        return false;
    const std::string reach = "/proc/self/fd/" + std::to_string(folder_.get()) + "/" + name_;
    if (reach.size() >= sizeof a->sun_path)
        return false;
    std::memcpy(a->sun_path, reach.data(), reach.size());
    return true;
}

std::string instance_channel::socket_name(const std::string& display, const std::string& store)
{
    std::string name = "kelvane-desktop-";
    for (char c : display.empty() ? std::string("none") : display)
        name += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-') ? c : '_';
    // 64-bit FNV-1a of the resolved store: short enough for a socket's name.
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : resolved_store(store)) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return name + "-" + hex + ".socket";
}

socket_location instance_channel::runtime_socket(const std::string& display, const std::string& store,
                                                 const std::string& shared)
{
    const std::string name = socket_name(display, store);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
        socket_location where(std::string(runtime) + "/" + name);
        if (where.is_open())
            return where;
    }
    return socket_location(shared + "/kelvane-" + std::to_string(::getuid()) + "/" + name, true);
}

instance_channel::outcome instance_channel::start(const std::vector<std::string>& paths,
                                                  const std::function<void()>& told_to_wait,
                                                  const std::function<void()>& told_starting, int stop)
{
    problem_.clear();
    if (!where_.is_open()) {
        problem_ = where_.problem();
        return outcome::unavailable;
    }
    std::string message;
    for (const std::string& p : paths) {
        // The window would take a relative path from its own folder.
        const std::string a = absolute(p);
        if (a.empty()) {
            problem_ = "the working folder has no name, so relative paths cannot be handed over";
            return outcome::unavailable;
        }
        message += a;
        message += '\0';
    }
    sockaddr_un address;
    if (!where_.address(&address)) {
        problem_ = "the socket's name " + where_.name() + " is too long for a socket";
        return outcome::unavailable;
    }
    const auto closing_deadline = clock_type::now() + limits_.closing;
    for (;;) {
        const sent s =
            send_paths(address, message, limits_.answer, limits_.starting, told_to_wait, told_starting, stop);
        if (s == sent::taken)
            return outcome::handed_over;
        if (s == sent::no_answer)
            return outcome::no_answer;
        if (s == sent::still_starting)
            return outcome::still_starting;
        if (s == sent::not_taken)
            return outcome::not_taken;
        if (s == sent::stopped)
            return outcome::interrupted;
        // Nothing listens, or the window is closing: this program is the
        // window once no other one lives (the lock is free).
        if (instance_lock_ < 0 && !take_lock()) {
            problem_ = where_.path() + ".lock cannot be opened: " + std::strerror(errno);
            return outcome::unavailable;
        }
        if (instance_lock_ >= 0)
            break;
        // A window lives without taking hand-overs: it is closing, or just
        // starting to listen.
        if (clock_type::now() >= closing_deadline)
            return outcome::window_closing;
        if (wait_for(-1, 0, std::min(closing_deadline, clock_type::now() + closing_poll), stop) == waited::stopped)
            return outcome::interrupted;
    }

    // No window lives: the socket left by one that ended goes, this one listens.
    if (listen_here(address))
        return outcome::listening;
    problem_ = "the socket " + where_.path() + " cannot be made: " + std::strerror(errno);
    // A window nobody can reach: later starts must not wait for it.
    release_lock();
    return outcome::unavailable;
}

bool instance_channel::take_lock()
{
    const std::string name = lock_name();
    // A window that ends removes the lock file it holds: a lock taken on the
    // file after that is on a name no other start finds, so it is taken on
    // the file that has the name now.
    for (;;) {
        const int fd = ::openat(where_.folder(), name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return false;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return true; // a window lives
        }
        if (appkit::same_file(appkit::identity_of(fd), appkit::identity_at(where_.folder(), name))) {
            instance_lock_ = fd;
            return true;
        }
        ::close(fd);
    }
}

void instance_channel::release_lock()
{
    if (instance_lock_ < 0)
        return;
    remove_lock_file();
    ::close(instance_lock_); // the lock goes with the descriptor: the next start becomes the window
    instance_lock_ = -1;
}

void instance_channel::remove_lock_file() const
{
    // The lock file goes while it is held, and only when it is the one held:
    // a start that opened it meanwhile finds the name gone once it has the
    // lock and takes the new file's instead.
    const std::string name = lock_name();
    if (instance_lock_ >= 0 &&
        appkit::same_file(appkit::identity_of(instance_lock_), appkit::identity_at(where_.folder(), name)))
        ::unlinkat(where_.folder(), name.c_str(), 0);
}

void instance_channel::remove_socket() const
{
    // Unless a window that started meanwhile put its own there (it cannot
    // while we hold the lock; the check costs nothing).
    if (listener_ >= 0 && appkit::same_file(appkit::identity_at(where_.folder(), where_.name()), socket_identity_))
        ::unlinkat(where_.folder(), where_.name().c_str(), 0);
}

void instance_channel::remove_files() const
{
    remove_socket();
    remove_lock_file();
}

bool instance_channel::listen_here(const sockaddr_un& address)
{
    ::unlinkat(where_.folder(), where_.name().c_str(), 0);
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener_ < 0)
        return false;
    const mode_t mask = ::umask(0177); // the socket: 0600
    const bool bound = ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::umask(mask);
    if (bound)
        socket_identity_ = appkit::identity_at(where_.folder(), where_.name());
    if (!bound || !socket_identity_.known || ::listen(listener_, 16) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(listener_);
        listener_ = -1;
        errno = error;
        return false;
    }
    return true;
}

void instance_channel::serve(paths_handler on_paths, bool later)
{
    if (listener_ < 0 || thread_.joinable())
        return;
    {
        std::lock_guard lock(mutex_);
        on_paths_ = std::move(on_paths);
        open_ = !later;
    }
    thread_ = std::thread([this] { serve_loop(); });
}

void instance_channel::open(paths_handler on_paths)
{
    std::lock_guard lock(mutex_);
    if (on_paths)
        on_paths_ = std::move(on_paths);
    open_ = true;
    if (wake_[1] >= 0)
        wake();
}

void instance_channel::wake()
{
    const char w = 'w';
    (void)!::write(wake_[1], &w, 1);
}

bool instance_channel::claim(uint64_t ticket)
{
    std::lock_guard lock(mutex_);
    for (connection& c : connections_) {
        if (c.ticket != ticket || c.state != decision::pending)
            continue;
        // A sender that gave up has closed its end: nothing is taken for it.
        pollfd p{c.fd, 0, 0};
        const bool gone = ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR));
        c.state = accepting_ && !gone ? decision::taken : decision::refused;
        wake();
        return c.state == decision::taken;
    }
    return false;
}

bool instance_channel::hold(uint64_t ticket)
{
    std::lock_guard lock(mutex_);
    for (connection& c : connections_) {
        if (c.ticket != ticket || c.state != decision::pending)
            continue;
        if (!c.held) {
            c.held = true;
            c.deadline = clock_type::time_point::max();
            // One byte into an empty socket buffer: it does not block.
            (void)!::send(c.fd, &answer_wait, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        return true;
    }
    return false;
}

void instance_channel::still_holding()
{
    std::lock_guard lock(mutex_);
    for (connection& c : connections_)
        if (c.held && c.state == decision::pending)
            // A sender reads as it waits: its buffer never fills with these.
            (void)!::send(c.fd, &answer_wait, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

void instance_channel::stop_accepting()
{
    std::lock_guard lock(mutex_);
    if (!accepting_)
        return;
    accepting_ = false;
    for (connection& c : connections_)
        if (c.ticket != 0 && c.state == decision::pending)
            c.state = decision::refused;
    if (wake_[1] >= 0)
        wake();
}

void instance_channel::tell_there(connection& c)
{
    // A sender reads as it waits: its buffer never fills with these. One
    // that gave up has closed its end.
    const char word = c.starting ? answer_starting : answer_there;
    if (::send(c.fd, &word, 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN && errno != EINTR)
        answer_and_close(c, 0);
}

void instance_channel::answer_and_close(connection& c, char answer)
{
    // One byte into an empty socket buffer: it does not block.
    if (answer)
        (void)!::send(c.fd, &answer, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(c.fd);
    c.fd = -1;
}

bool instance_channel::read_from(connection& c)
{
    char buf[65536];
    for (;;) {
        const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        if (n > 0) {
            if (c.bytes.size() + size_t(n) > most_bytes)
                return false;
            c.bytes.append(buf, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return true;
        if (n < 0)
            return false;
        // The sender's writing ended: the hand-over is whole.
        if (!accepting_) {
            answer_and_close(c, answer_closing);
            return false;
        }
        c.ticket = next_ticket_++;
        return true;
    }
}

void instance_channel::serve_loop()
{
    std::vector<pollfd> polled;
    std::vector<std::pair<std::vector<std::string>, uint64_t>> handed;
    paths_handler on_paths;
    // When the senders of whole hand-overs not yet answered hear "starting"
    // or "there" again.
    auto tell_again_at = clock_type::time_point::max();
    for (;;) {
        // Only the serving thread adds or removes connections, so the
        // polled entries still match them after the lock is let go.
        polled.clear();
        polled.push_back({wake_[0], POLLIN, 0});
        auto next_deadline = std::min(clock_type::now() + std::chrono::hours(1), tell_again_at);
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                return;
            polled.push_back({connections_.size() < most_connections ? listener_ : -1, POLLIN, 0});
            for (const connection& c : connections_) {
                polled.push_back({c.ticket == 0 ? c.fd : -1, POLLIN, 0});
                next_deadline = std::min(next_deadline, c.deadline);
            }
        }
        if (::poll(polled.data(), polled.size(), milliseconds_until(next_deadline)) < 0 && errno != EINTR)
            return;
        if (polled[0].revents) {
            char drained[64];
            (void)!::read(wake_[0], drained, sizeof drained);
        }

        handed.clear();
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                return;
            const auto now = clock_type::now();
            // The window is up once it is open and has somewhere to hand
            // the paths.
            const bool up = open_ && on_paths_;
            // Once the window is up, what it kept while starting goes on
            // first, in the order it came (its tickets' order).
            if (up) {
                for (connection& c : connections_)
                    if (c.starting) {
                        c.starting = false;
                        if (c.state == decision::pending)
                            handed.emplace_back(split_paths(c.bytes), c.ticket);
                    }
                std::sort(handed.begin(), handed.end(),
                          [](const auto& a, const auto& b) { return a.second < b.second; });
            }
            const bool tell_again = now >= tell_again_at;
            bool any_unanswered = false;
            for (size_t i = 0; i < connections_.size(); ++i) {
                connection& c = connections_[i];
                if (c.ticket == 0) {
                    if (polled[i + 2].revents && !read_from(c)) {
                        if (c.fd >= 0)
                            answer_and_close(c, 0);
                    } else if (c.ticket != 0) {
                        // Whole: never dropped for slowness from now on. Its
                        // sender hears at once that the window is there,
                        // starting (it is kept until the window is up) or
                        // up, and again until it is answered.
                        c.deadline = clock_type::time_point::max();
                        c.starting = !up;
                        if (up)
                            handed.emplace_back(split_paths(c.bytes), c.ticket);
                        tell_there(c);
                    } else if (now >= c.deadline) {
                        answer_and_close(c, 0); // its sender is too slow: no answer
                    }
                } else if (c.state == decision::taken) {
                    answer_and_close(c, answer_taken);
                } else if (c.state == decision::refused) {
                    answer_and_close(c, answer_closing);
                } else if (!c.held && tell_again) {
                    // A held sender hears "wait" from the window's main
                    // thread instead.
                    tell_there(c);
                }
                any_unanswered =
                    any_unanswered || (c.fd >= 0 && c.ticket != 0 && c.state == decision::pending && !c.held);
            }
            connections_.erase(
                std::remove_if(connections_.begin(), connections_.end(), [](const connection& c) { return c.fd < 0; }),
                connections_.end());
            if (!any_unanswered)
                tell_again_at = clock_type::time_point::max();
            else if (tell_again || tell_again_at == clock_type::time_point::max())
                tell_again_at = now + limits_.still_starting_every;
            if (!handed.empty())
                on_paths = on_paths_;

            while ((polled[1].revents & POLLIN) && connections_.size() < most_connections) {
                const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd < 0)
                    break;
                ucred who{};
                socklen_t size = sizeof who;
                if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &who, &size) != 0 || who.uid != ::getuid()) {
                    ::close(fd);
                    continue;
                }
                connection c;
                c.fd = fd;
                c.deadline = now + limits_.serve;
                connections_.push_back(std::move(c));
            }
        }
        // Outside the lock: the window may claim at once.
        for (auto& [paths, ticket] : handed)
            on_paths(std::move(paths), ticket);
    }
}

instance_channel::~instance_channel()
{
    if (thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake();
        thread_.join();
    }
    // A hand-over the window took in and the serving thread had no turn to
    // answer hears "taken"; whoever else is still connected, or waits to
    // be, hears "closing" and waits for this program to end.
    for (connection& c : connections_)
        if (c.fd >= 0)
            answer_and_close(c, c.ticket != 0 && c.state == decision::taken ? answer_taken : answer_closing);
    if (listener_ >= 0) {
        // Refused from here on (not reset once the listener closes): a
        // sender then waits for the lock like any that finds nobody.
        ::shutdown(listener_, SHUT_RD);
        for (int fd; (fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;) {
            connection c;
            c.fd = fd;
            answer_and_close(c, answer_closing);
        }
        // A program handing over from now on finds nothing listening and,
        // the lock still held, waits for it. Our socket goes.
        ::close(listener_);
        remove_socket();
    }
    release_lock();
    for (int fd : wake_)
        if (fd >= 0)
            ::close(fd);
}

} // namespace kv::desktop
