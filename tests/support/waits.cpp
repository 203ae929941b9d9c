/*
 * Waits for child processes and for pipe output against deadlines, turning a lapse into a gtest
 * failure that shows the process's state and the end of each kept standard-error file. Before a
 * fork, open_kept_file makes one file per program in a single shared temporary folder, under a
 * mutex. After the fork, note_kept_file ties that file to the new pid, and only files noted this
 * way appear in what_programs_said. wait_for_end and end_program loop over waitpid and poll, and
 * kill with SIGKILL once the limit passes; read_to_end and read_until poll a descriptor until it
 * closes, the text appears or the deadline passes.
 */
#include "tests/support/waits.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"

namespace kv::test_support {

namespace {

using clock_type = std::chrono::steady_clock;

// The end of a kept file a failure shows: what a program said last.
constexpr std::streamoff shown_bytes = 6000;

// fd is held from open until the file is noted; pid stays -1 until then, and what_programs_said
// skips such entries.
struct kept_file {
    std::string name;
    std::string path;
    int fd = -1;    // until its process is noted
    pid_t pid = -1; // -1 until noted
};

struct kept_files {
    std::mutex m;
    std::unique_ptr<temp_folder> folder;
    std::vector<kept_file> files;
};

// A function-local static, so the shared state is built on first use; the folder itself is made on
// the first open_kept_file.
kept_files& kept()
{
    static kept_files k;
    return k;
}

// The name in a file name: letters, digits and . _ - only.
std::string file_name_part(const std::string& name)
{
    // Keeps what follows the last slash, so "/bin/sh" gives "sh" and "a b" gives "a_b"; "dir/"
    // leaves nothing and becomes "program"; at most 64 characters are kept.
    std::string out = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
    for (char& c : out)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-')
            c = '_';
    return out.empty() ? "program" : out.substr(0, 64);
}

std::string end_of_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // An empty file, or a tellg that fails (-1), gives an empty text, which what_programs_said
    // reports as saying nothing.
    if (size <= 0)
        return {};
    // For a 10000-byte file, from is 4000 and the last 6000 bytes are shown after "[…]"; a file of
    // 6000 bytes or fewer is shown whole.
    const std::streamoff from = std::max<std::streamoff>(0, size - shown_bytes);
    in.seekg(from);
    std::string text(static_cast<size_t>(size - from), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Trimmed to what was actually read, in case the file is shorter than tellg said.
    text.resize(static_cast<size_t>(in.gcount()));
    return (from > 0 ? "[…]" : "") + text;
}

std::string seconds(std::chrono::milliseconds limit)
{
    std::ostringstream out;
    // 200 ms prints as "0.2 s" and 500 ms as "0.5 s", the forms the wait tests match.
    out << static_cast<double>(limit.count()) / 1000.0 << " s";
    return out.str();
}

int milliseconds_until(clock_type::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now()).count();
    // A passed deadline gives 0, so poll returns at once; the clamp keeps a far deadline within
    // poll's int timeout.
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

} // namespace

int open_kept_file(const std::string& name)
{
    kept_files& k = kept();
    std::lock_guard lock(k.m);
    if (!k.folder)
        k.folder = std::make_unique<temp_folder>("kv_said_");
    if (k.folder->path().empty())
        return -1;
    // The number counts only files that opened, so the second file for "/bin/sh" is "2_sh.txt";
    // O_EXCL makes the open fail if such a file already exists.
    const std::string path =
        k.folder->path() + "/" + std::to_string(k.files.size() + 1) + "_" + file_name_part(name) + ".txt";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0)
        k.files.push_back({file_name_part(name), path, fd, -1});
    return fd;
}

void note_kept_file(int fd, pid_t pid)
{
    kept_files& k = kept();
    std::lock_guard lock(k.m);
    for (kept_file& f : k.files)
        if (f.fd == fd && f.pid < 0) {
            f.pid = pid;
            // Clearing fd stops a later file that reuses the same number from matching this entry.
            f.fd = -1; // the number is the caller's to close and reuse
        }
}

std::string what_programs_said()
{
    kept_files& k = kept();
    std::lock_guard lock(k.m);
    std::string out;
    for (const kept_file& f : k.files) {
        if (f.pid < 0)
            continue;
        const std::string text = end_of_file(f.path);
        out += "\n" + f.name + " (process " + std::to_string(f.pid) + ", " + process_state(f.pid) + ")" +
               (text.empty() ? " said nothing on standard error.\n" : " said:\n" + text);
        // Adds a newline when the kept text does not end in one, so the next program's heading
        // starts on its own line.
        if (!out.empty() && out.back() != '\n')
            out += '\n';
    }
    return out;
}

std::string process_state(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // A pid of zero or less, or one with no /proc entry, is reported as "gone".
    if (pid <= 0 || !std::getline(in, line))
        return "gone";
    // The state follows the name, which ends at the last parenthesis.
    const size_t close = line.rfind(')');
    // In "12 (a) b) T …" the last ')' ends the name, so a name holding parentheses cannot shift
    // the state; it sits two characters after it.
    const char state = close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
    switch (state) {
    case 'R':
        return "running";
    case 'S':
        return "sleeping";
    case 'D':
        return "waiting on a device";
    case 'T':
        return "stopped";
    case 't':
        return "stopped by a tracer";
    case 'Z':
        return "ended, not yet waited for";
    case 'X':
        return "ended";
    default:
        return std::string("in state ") + state;
    }
}

namespace {

// still_there means the deadline passed; cannot means waitpid failed with something other than
// EINTR, as for a pid that is not a child.
enum class waited { ended, still_there, cannot };

// Waits until `pid`, a child of this process, ends (its status in
// `status`) or `deadline` passes, reading `output` into `*said` meanwhile.
waited wait_until_ended(pid_t pid, clock_type::time_point deadline, int* status, int output = -1,
                        std::string* said = nullptr)
{
    // Readable once the process has ended; without it, it is looked at
    // every few milliseconds.
    const int watch = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    waited out = waited::still_there;
    for (;;) {
        const pid_t r = ::waitpid(pid, status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) {
            out = r == pid ? waited::ended : waited::cannot;
            break;
        }
        const int left = milliseconds_until(deadline);
        if (left == 0)
            break;
        pollfd p[2] = {{watch, POLLIN, 0}, {said ? output : -1, POLLIN, 0}};
        // A descriptor of -1 is ignored by poll; without a pidfd, each poll lasts at most 5 ms
        // before waitpid is tried again.
        if (::poll(p, 2, watch >= 0 ? left : std::min(left, 5)) > 0 && p[1].revents != 0) {
            char buf[4096];
            const ssize_t n = ::read(output, buf, sizeof buf);
            if (n > 0)
                said->append(buf, static_cast<size_t>(n));
            else if (n == 0 || (errno != EINTR && errno != EAGAIN))
                output = -1; // closed: the program's end is waited for alone
        }
    }
    if (watch >= 0)
        ::close(watch);
    return out;
}

int killed(pid_t pid)
{
    int status = 0;
    ::kill(pid, SIGKILL);
    // SIGKILL ends even a stopped process; the wait is retried after EINTR so the process is
    // always reaped.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    return status;
}

} // namespace

bool wait_for_end(pid_t pid, int* status, const std::string& what, std::chrono::milliseconds limit, int output,
                  std::string* said)
{
    if (pid <= 0) {
        ADD_FAILURE() << what << " has no process to wait for";
        return false;
    }
    switch (wait_until_ended(pid, clock_type::now() + limit, status, output, said)) {
    case waited::ended:
        return true;
    case waited::cannot:
        ADD_FAILURE() << what << " (process " << pid << ") cannot be waited for: " << std::strerror(errno);
        return false;
    case waited::still_there:
        break;
    }
    // The state is read before the kill, so the failure says "stopped" rather than "gone".
    const std::string state = process_state(pid);
    *status = killed(pid);
    ADD_FAILURE() << what << " (process " << pid << ", " << state << ") did not end within " << seconds(limit)
                  << "; it was killed." << (said ? " It wrote:\n" + *said : "") << what_programs_said();
    return false;
}

int end_program(pid_t pid, int sig, std::chrono::milliseconds limit)
{
    int status = 0;
    if (pid <= 0)
        return status;
    ::kill(pid, sig);
    // The asked-for signal gets until the limit; after that, SIGKILL and an unbounded wait follow.
    if (wait_until_ended(pid, clock_type::now() + limit, &status) == waited::still_there)
        status = killed(pid);
    return status;
}

namespace {

// Reads `fd` into `out` until `text` (when given) is in it, or the writers
// close it: true then, or false at `deadline`.
bool read_while(int fd, std::string* out, const std::string* text, clock_type::time_point deadline)
{
    for (;;) {
        if (text && out->find(*text) != std::string::npos)
            return true;
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, milliseconds_until(deadline));
        if (r == 0)
            return false;
        // A poll error other than EINTR ends the read as if the writers had closed.
        if (r < 0 && errno != EINTR)
            return true;
        if (r < 0)
            continue;
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0)
            out->append(buf, static_cast<size_t>(n));
        else if (n == 0 || (errno != EINTR && errno != EAGAIN))
            return true;
    }
}

} // namespace

bool read_to_end(int fd, std::string* out, const std::string& what, std::chrono::milliseconds limit)
{
    // Only what this call read is shown in the failure, not what out held before.
    const size_t before = out->size();
    if (read_while(fd, out, nullptr, clock_type::now() + limit))
        return true;
    ADD_FAILURE() << what << " did not close its output within " << seconds(limit) << "; it wrote:\n"
                  << out->substr(before) << what_programs_said();
    return false;
}

bool read_until_or_lapse(int fd, std::string* out, const std::string& text, const std::string& what, std::string* lapse,
                         std::chrono::milliseconds limit)
{
    lapse->clear();
    if (!read_while(fd, out, &text, clock_type::now() + limit)) {
        *lapse = what + " did not write \"" + text + "\" within " + seconds(limit) + "; it wrote:\n" + *out +
                 what_programs_said();
        return false;
    }
    // read_while also returns true when the writers close, so the text is looked for again; a
    // close without the text returns false and leaves lapse empty.
    return out->find(text) != std::string::npos;
}

bool read_until(int fd, std::string* out, const std::string& text, const std::string& what,
                std::chrono::milliseconds limit)
{
    std::string lapse;
    const bool found = read_until_or_lapse(fd, out, text, what, &lapse, limit);
    // Only a lapsed deadline adds a failure; a close before the text just returns false.
    if (!lapse.empty())
        ADD_FAILURE() << lapse;
    return found;
}

} // namespace kv::test_support
