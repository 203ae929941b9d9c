#include "app/desktop/instance_channel.h"
#include "tests/support/command.h"
#include "tests/support/table_rows.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <grp.h>
#include <iostream>
#include <mutex>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using kv::desktop::instance_channel;
using kv::desktop::socket_location;

namespace {

// The socket at `path`, its folder opened as the window opens it.
socket_location at(const std::string& path)
{
    return socket_location(path);
}

class InstanceChannel : public ::testing::Test {
protected:
    void SetUp() override
    {
        old_runtime = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
        ASSERT_FALSE(dir.empty()) << "no temporary folder";
        fs::create_directories(dir / "runtime");
        fs::permissions(dir / "runtime", fs::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", (dir / "runtime").c_str(), 1);
    }
    void TearDown() override
    {
        if (old_runtime.empty())
            ::unsetenv("XDG_RUNTIME_DIR");
        else
            ::setenv("XDG_RUNTIME_DIR", old_runtime.c_str(), 1);
    }

    std::string store() const { return (dir / "prefs").string(); }
    // The path of the window's socket for `display` in the runtime folder.
    std::string socket_path(const std::string& display) const
    {
        return instance_channel::runtime_socket(display, store()).path();
    }

    const kv::test_support::temp_folder own_folder{"kv_instance_"};
    const fs::path dir{own_folder.path()};
    std::string old_runtime;
};

// A window that takes every hand-over it is given, on the channel's thread.
struct taking_window {
    explicit taking_window(const std::string& socket, instance_channel::limits l = {})
        : taking_window(at(socket), l) { }
    taking_window(socket_location where, instance_channel::limits l) : channel(std::move(where), l) { }
    instance_channel::outcome start() { return channel.start({}); }
    // With `hold`, each hand-over is held as it arrives, as a window with
    // its quit question up holds it, before the window's limit can drop it.
    // With `later`, the window is still starting until channel.open().
    void serve(bool claim = true, bool hold = false, bool later = false) { channel.serve(handler(claim, hold), later); }
    // What the window does with each hand-over (as serve() above); for a
    // window that serves before it has one, given to channel.open().
    instance_channel::paths_handler handler(bool claim = true, bool hold = false)
    {
        return [this, claim, hold](std::vector<std::string> paths, uint64_t ticket) {
            std::lock_guard lock(m);
            if (hold)
                channel.hold(ticket);
            if (claim && channel.claim(ticket))
                received.push_back(std::move(paths));
            tickets.push_back(ticket);
            cv.notify_all();
        };
    }
    bool wait_for_tickets(size_t n)
    {
        std::unique_lock lock(m);
        return cv.wait_for(lock, std::chrono::seconds(60), [&] { return tickets.size() >= n; });
    }
    bool wait_for_received(size_t n)
    {
        std::unique_lock lock(m);
        return cv.wait_for(lock, std::chrono::seconds(60), [&] { return received.size() >= n; });
    }

    std::mutex m;
    std::condition_variable cv;
    std::vector<std::vector<std::string>> received;
    std::vector<uint64_t> tickets;
    // Last, so it is destroyed first: its serving thread, which the
    // destructor stops, calls back into the members above.
    instance_channel channel;
};

// A client of the same user that connects and then stays silent.
int silent_client(const std::string& socket)
{
    const socket_location where(socket);
    sockaddr_un a;
    EXPECT_TRUE(where.address(&a)) << socket;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
    return fd;
}

TEST_F(InstanceChannel, OneSocketPerDisplayInThePrivateRuntimeFolder)
{
    const std::string a = socket_path(":0");
    const std::string b = socket_path(":1.0");
    EXPECT_EQ(fs::path(a).parent_path(), dir / "runtime");
    EXPECT_NE(a, b);
    EXPECT_EQ(a.find(':'), std::string::npos) << a;
    // A runtime folder others can enter is not used (the one made instead
    // lies in the test's folder).
    fs::permissions(dir / "runtime", fs::perms::owner_all | fs::perms::group_all);
    fs::create_directories(dir / "shared");
    EXPECT_NE(fs::path(instance_channel::runtime_socket(":0", store(), (dir / "shared").string()).path()).parent_path(),
              dir / "runtime");
}

// A window is handed files only when it uses the same preferences store;
// two spellings of one store (relative, through a link) are one store.
// Without a usable $XDG_RUNTIME_DIR the socket goes into a folder of the
// user's own in the shared folder, made for it. One that is not theirs only
// (another user made it first, others may enter it, it is no folder) is not
// used, and the reason names it.
TEST_F(InstanceChannel, TheSharedFolderIsUsedOnlyWhenItIsTheUsersOwn)
{
    ::setenv("XDG_RUNTIME_DIR", "relative/runtime", 1);
    const fs::path shared = dir / "shared";
    const fs::path own = shared / ("kelvane-" + std::to_string(::getuid()));
    enum class made { nothing, open_to_others, file, link, another_users, through_their_link };
    struct row {
        const char* what;
        made before;
        const char* reason; // "" when the folder is used
    };
    const row rows[] = {
        {"nothing there: made", made::nothing, ""},
        {"others can enter it", made::open_to_others, "can be entered by other users"},
        {"a file", made::file, "is not a folder"},
        {"a link to a folder of the user's", made::link, "is not a folder"},
        {"another user's", made::another_users, "belongs to another user"},
        {"reached through another user's link", made::through_their_link, "is owned by another user"},
    };
    kv::test_support::table_rows tally("they need root to give a folder or a link to another user");
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        if (!tally.runs((r.before != made::another_users && r.before != made::through_their_link) || ::geteuid() == 0))
            continue;
        fs::remove_all(shared);
        fs::remove_all(dir / "via");
        fs::create_directories(shared);
        fs::path used_shared = shared;
        switch (r.before) {
        case made::nothing:
            break;
        case made::open_to_others:
            fs::create_directory(own);
            fs::permissions(own, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
            break;
        case made::file:
            std::ofstream(own) << "";
            break;
        case made::link:
            fs::create_directory(dir / "runtime" / "private");
            fs::create_directory_symlink(dir / "runtime" / "private", own);
            break;
        case made::another_users:
            fs::create_directory(own);
            fs::permissions(own, fs::perms::owner_all);
            ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0) << std::strerror(errno);
            break;
        case made::through_their_link:
            used_shared = dir / "via";
            fs::create_directory_symlink(shared, used_shared);
            ASSERT_EQ(::lchown(used_shared.c_str(), 65534, 65534), 0) << std::strerror(errno);
            break;
        }
        const fs::path used_own = used_shared / own.filename();
        socket_location where = instance_channel::runtime_socket(":0", store(), used_shared.string());
        if (*r.reason == 0) {
            EXPECT_TRUE(where.is_open()) << where.problem();
            EXPECT_EQ(fs::path(where.path()).parent_path(), own);
            EXPECT_EQ(where.problem(), "");
            struct stat st;
            ASSERT_EQ(::lstat(own.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u);
        } else {
            EXPECT_FALSE(where.is_open());
            EXPECT_NE(where.problem().find(used_own.string()), std::string::npos) << where.problem();
            EXPECT_NE(where.problem().find(r.reason), std::string::npos) << where.problem();
            // Such a start is a window of its own, as its user is told.
            instance_channel channel(std::move(where));
            EXPECT_EQ(channel.start({"/photos/A.RAF"}), instance_channel::outcome::unavailable);
            EXPECT_NE(channel.problem().find(r.reason), std::string::npos) << channel.problem();
        }
    }
}

// The runtime folder is checked on what was opened, and used through that
// open folder alone: one swapped for another after the check (another user
// who can write its parent moves it aside and puts theirs in its place) gets
// nothing. The window works on in the folder it checked; a later start
// opens the folder now under the name, finds it is not the user's own, and
// uses it neither.
TEST_F(InstanceChannel, ARuntimeFolderSwappedAfterItsCheckGetsNothing)
{
    struct row {
        const char* what;
        bool another_users; // else the user's own, which others can enter
    };
    const row rows[] = {{"another user's folder", true}, {"a folder others can enter", false}};
    kv::test_support::table_rows tally("they need root to give a folder to another user");
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        if (!tally.runs(!r.another_users || ::geteuid() == 0))
            continue;
        const fs::path runtime = dir / "runtime";
        const fs::path aside = dir / "aside";
        const fs::path shared = dir / "shared"; // where a start goes that cannot use the runtime folder
        fs::create_directory(shared);
        socket_location where = instance_channel::runtime_socket(":16", store(), shared.string());
        ASSERT_TRUE(where.is_open()) << where.problem();
        ASSERT_EQ(fs::path(where.path()).parent_path(), runtime);
        const std::string name = where.name();
        fs::rename(runtime, aside);
        fs::create_directory(runtime);
        if (r.another_users) {
            fs::permissions(runtime, fs::perms::all); // theirs, so anyone may look in
            ASSERT_EQ(::chown(runtime.c_str(), 65534, 65534), 0) << std::strerror(errno);
        } else {
            fs::permissions(runtime, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
        }
        {
            taking_window window(std::move(where), {});
            ASSERT_EQ(window.start(), instance_channel::outcome::listening) << window.channel.problem();
            window.serve();
            EXPECT_TRUE(fs::is_empty(runtime)) << "the window's socket or lock in the folder put in its place";
            EXPECT_TRUE(fs::is_socket(aside / name));
            EXPECT_TRUE(fs::exists(aside / (name + ".lock")));
            // A later start does not take the folder under the name.
            socket_location later_where = instance_channel::runtime_socket(":16", store(), shared.string());
            EXPECT_NE(fs::path(later_where.path()).parent_path(), runtime);
            EXPECT_FALSE(socket_location((runtime / name).string()).is_open());
            instance_channel later(std::move(later_where));
            EXPECT_EQ(later.start({"/photos/A.RAF"}), instance_channel::outcome::listening) << later.problem();
            EXPECT_TRUE(fs::is_empty(runtime));
        }
        // The window's socket and lock went from the folder it used.
        EXPECT_TRUE(fs::is_empty(aside));
        EXPECT_TRUE(fs::is_empty(runtime));
        fs::remove_all(runtime);
        fs::remove_all(shared);
        fs::rename(aside, runtime);
    }
}

TEST_F(InstanceChannel, OneSocketPerPreferencesStore)
{
    fs::create_directories(dir / "config");
    std::ofstream(dir / "config/prefs") << "";
    fs::create_symlink(dir / "config/prefs", dir / "linked-prefs");
    fs::create_symlink(dir / "config", dir / "linked-config");
    const std::string here = fs::current_path().string();
    fs::current_path(dir);
    struct row {
        std::string store;
        bool same; // as dir/config/prefs
    };
    const row rows[] = {
        {(dir / "config/prefs").string(), true},
        {"config/prefs", true},
        {"./config/../config/prefs", true},
        {(dir / "linked-prefs").string(), true},
        {(dir / "linked-config/prefs").string(), true},
        {(dir / "config/other").string(), false},
        {(dir / "linked-config/other").string(), false},
        {"", false},
    };
    const std::string reference = instance_channel::socket_name(":0", (dir / "config/prefs").string());
    for (const row& r : rows)
        EXPECT_EQ(instance_channel::socket_name(":0", r.store) == reference, r.same) << r.store;
    // A store not there yet is named by its resolved folder.
    EXPECT_EQ(instance_channel::socket_name(":0", (dir / "config/other").string()),
              instance_channel::socket_name(":0", (dir / "linked-config/other").string()));
    EXPECT_NE(instance_channel::socket_name(":0", store()), instance_channel::socket_name(":1", store()));
    // Without a store (no home folder) the window is one wherever it starts.
    const std::string without = instance_channel::socket_name(":0", "");
    fs::current_path(here);
    EXPECT_EQ(instance_channel::socket_name(":0", ""), without);
}

TEST_F(InstanceChannel, ALaterStartHandsItsPathsToTheListeningWindow)
{
    const std::string socket = socket_path(":7");
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::vector<std::string>> received;
    {
        instance_channel window(at(socket));
        ASSERT_EQ(window.start({"/first/A.RAF"}), instance_channel::outcome::listening);
        struct stat st;
        ASSERT_EQ(::lstat(socket.c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        window.serve([&](std::vector<std::string> paths, uint64_t ticket) {
            std::lock_guard lock(m);
            EXPECT_TRUE(window.claim(ticket));
            EXPECT_FALSE(window.claim(ticket)); // once
            received.push_back(std::move(paths));
            cv.notify_all();
        });

        char cwd[4096];
        ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
        struct row {
            std::vector<std::string> given;
            std::vector<std::string> taken;
        };
        const std::vector<row> rows = {
            {{"/photos/B.RAF", "/photos/with space\nand newline.RAF"},
             {"/photos/B.RAF", "/photos/with space\nand newline.RAF"}},
            {{"relative/C.RAF", std::string("/photos/\xff\xfe.RAF")},
             {std::string(cwd) + "/relative/C.RAF", std::string("/photos/\xff\xfe.RAF")}},
            {{}, {}}, // no paths: the window only comes forward
        };
        for (size_t i = 0; i < rows.size(); ++i) {
            instance_channel later(at(socket));
            EXPECT_EQ(later.start(rows[i].given), instance_channel::outcome::handed_over);
            std::unique_lock lock(m);
            ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return received.size() > i; }));
            EXPECT_EQ(received[i], rows[i].taken);
        }
    }
    // The window is gone, and its socket and lock file with it: the next
    // start listens.
    EXPECT_FALSE(fs::exists(socket));
    EXPECT_FALSE(fs::exists(socket + ".lock"));
    EXPECT_TRUE(fs::is_empty(dir / "runtime"));
    instance_channel next(at(socket));
    EXPECT_EQ(next.start({}), instance_channel::outcome::listening);
}

// A relative path goes as an absolute one; where the working folder has no
// name any more, the window would take the path from its own folder (another
// file, or none): such a start hands nothing over and is a window of its own.
TEST_F(InstanceChannel, APathThatCannotBeMadeAbsoluteIsNotHandedOver)
{
    const std::string socket = socket_path(":9");
    taking_window window(socket);
    ASSERT_EQ(window.start(), instance_channel::outcome::listening);
    window.serve();

    const fs::path here = fs::current_path();
    fs::create_directories(dir / "gone");
    fs::current_path(dir / "gone");
    fs::remove(dir / "gone");
    instance_channel from_gone_folder(at(socket));
    const instance_channel::outcome gone = from_gone_folder.start({"/photos/A.RAF", "../B.RAF"});
    instance_channel absolute_only(at(socket));
    const instance_channel::outcome absolute = absolute_only.start({"/photos/C.RAF"});
    fs::current_path(here);

    EXPECT_EQ(gone, instance_channel::outcome::unavailable);
    EXPECT_EQ(absolute, instance_channel::outcome::handed_over);
    ASSERT_TRUE(window.wait_for_tickets(1));
    std::lock_guard lock(window.m);
    EXPECT_EQ(window.received, (std::vector<std::vector<std::string>>{{"/photos/C.RAF"}}));
}

// A window removes the lock file it holds, and no other: one put in its
// place while it lives (by hand, say) stays, and so does the lock of a
// window that lives, which a later start does not take.
TEST_F(InstanceChannel, AWindowRemovesOnlyTheLockFileItHolds)
{
    const std::string socket = socket_path(":14");
    const std::string lock = socket + ".lock";
    {
        instance_channel window(at(socket));
        ASSERT_EQ(window.start({}), instance_channel::outcome::listening);
        ASSERT_TRUE(fs::exists(lock));
        fs::rename(lock, lock + ".held");
        std::ofstream(lock) << "";
    }
    EXPECT_TRUE(fs::exists(lock));
    fs::remove(lock);
    fs::remove(lock + ".held");

    // A start while a window is closing tries the lock and does not get it.
    auto window = std::make_unique<taking_window>(socket);
    ASSERT_EQ(window->start(), instance_channel::outcome::listening);
    window->serve(false);
    window->channel.stop_accepting();
    {
        instance_channel later(at(socket),
                               {std::chrono::seconds(3), std::chrono::seconds(60), std::chrono::milliseconds(0)});
        EXPECT_EQ(later.start({"/photos/A.RAF"}), instance_channel::outcome::window_closing);
    }
    EXPECT_TRUE(fs::exists(lock)) << "the living window's lock";
    window.reset();
    EXPECT_TRUE(fs::is_empty(dir / "runtime"));
}

TEST_F(InstanceChannel, ASocketLeftByAWindowThatDiedIsReplaced)
{
    const std::string socket = socket_path(":8");
    {
        instance_channel window(at(socket));
        ASSERT_EQ(window.start({}), instance_channel::outcome::listening);
        // Killed: the file stays, nothing listens. (Moved aside and back so
        // that the window's own clean-up cannot remove it.)
        fs::rename(socket, socket + ".kept");
    }
    fs::rename(socket + ".kept", socket);
    ASSERT_TRUE(fs::exists(socket));
    instance_channel next(at(socket));
    EXPECT_EQ(next.start({"/x.RAF"}), instance_channel::outcome::listening);
}

// A listener of another user on the window's socket (a process that made
// the socket and listens as `nobody`) is handed nothing, as the window
// serves no caller of another user: the start goes on as where nothing
// listens and is the window itself.
TEST_F(InstanceChannel, NothingIsHandedToAListenerOfAnotherUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to listen as another user";
    const std::string socket = socket_path(":15");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const kv::desktop::socket_location where(socket);
    sockaddr_un a;
    ASSERT_TRUE(where.address(&a)) << socket;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    // The other user's listener answers "taken" to whatever it is sent, and
    // tells how many bytes it was sent.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        constexpr uid_t nobody = 65534;
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
            ::_exit(10);
        // Ends with the test however it ends, rather than wait in accept
        // for ever. Asked after the change of user, which clears the
        // request, and checked against a test that ended meanwhile.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
            ::_exit(12);
        if (::listen(listener, 4) != 0 || ::write(report[1], "l", 1) != 1)
            ::_exit(10);
        const int fd = ::accept(listener, nullptr, nullptr);
        size_t total = 0;
        char buf[4096];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
            total += size_t(n);
        (void)!::send(fd, "k", 1, MSG_NOSIGNAL);
        ::_exit(::write(report[1], &total, sizeof total) == sizeof total ? 0 : 11);
    }
    ASSERT_GT(pid, 0);
    ::close(report[1]);
    ::close(listener);
    struct child_ends {
        pid_t pid;
        ~child_ends()
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } ends{pid};
    // Reads `size` bytes of the child's report, waiting a minute at most.
    auto heard = [&](void* to, size_t size) {
        pollfd p{report[0], POLLIN, 0};
        return ::poll(&p, 1, 60000) == 1 && ::read(report[0], to, size) == ssize_t(size);
    };
    char listening = 0;
    ASSERT_TRUE(heard(&listening, 1)) << "the other user's listener did not start";

    instance_channel later(at(socket), {std::chrono::seconds(3), std::chrono::seconds(30), std::chrono::seconds(30)});
    EXPECT_EQ(later.start({"/photos/A.RAF"}), instance_channel::outcome::listening);
    size_t sent = 1;
    ASSERT_TRUE(heard(&sent, sizeof sent));
    EXPECT_EQ(sent, 0u) << "bytes handed to another user's listener";
    ::close(report[0]);
}

// A runtime folder of any length holds the window's socket, reached
// through the open folder: one whose socket's path would fit in a socket
// address (108 bytes) and ones where it would not (a long TMPDIR or
// $XDG_RUNTIME_DIR). A later start hands its paths over, and the window
// leaves nothing behind.
TEST_F(InstanceChannel, ARuntimeFolderWithALongPathHoldsTheSocket)
{
    constexpr size_t most = sizeof(sockaddr_un{}.sun_path) - 1; // and the ending NUL
    const std::string name = instance_channel::socket_name(":3", store());
    const size_t around = (dir / "runtime").string().size() + 1 + name.size(); // the socket's path, unpadded
    struct row {
        const char* what;
        size_t path_length; // of the socket; 0: in the runtime folder itself
    };
    const row rows[] = {
        {"the runtime folder itself", 0},
        {"as long as a socket address holds", most},
        {"one byte longer than a socket address holds", most + 1},
        {"three times that long", 3 * most},
    };
    kv::test_support::table_rows tally("the TMPDIR path is too long for them");
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // A folder in the runtime folder pads the path: one byte at least
        // and its slash.
        if (!tally.runs(r.path_length == 0 || r.path_length >= around + 2))
            continue;
        fs::path runtime = dir / "runtime";
        if (r.path_length != 0) {
            runtime /= std::string(r.path_length - around - 1, 'r');
            fs::create_directory(runtime);
            fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
        }
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        const std::string socket = socket_path(":3");
        if (r.path_length != 0) {
            ASSERT_EQ(socket.size(), r.path_length);
        }
        {
            taking_window window(socket);
            ASSERT_EQ(window.start(), instance_channel::outcome::listening) << window.channel.problem();
            window.serve();
            EXPECT_TRUE(fs::is_socket(socket));
            instance_channel later(at(socket));
            EXPECT_EQ(later.start({"/photos/A.RAF"}), instance_channel::outcome::handed_over);
            ASSERT_TRUE(window.wait_for_tickets(1));
            EXPECT_EQ(window.received, (std::vector<std::vector<std::string>>{{"/photos/A.RAF"}}));
        }
        EXPECT_EQ(fs::exists(runtime / name), false);
        EXPECT_EQ(fs::exists(runtime / (name + ".lock")), false);
    }
}

// A socket that cannot be made: each start is a window of its own, none
// waits for another, and each says why.
TEST_F(InstanceChannel, WhereNoSocketCanBeMadeEveryStartIsAWindowOfItsOwn)
{
    const std::string socket = socket_path(":4");
    struct row {
        const char* what;
        std::string socket;
        const char* folder_named; // made at this name beside the socket
        const char* reason;
    };
    const row rows[] = {
        {"a name too long even in its folder", (dir / "runtime" / std::string(120, 's')).string(), nullptr,
         "is too long for a socket"},
        {"a folder in the socket's place", socket, "", "cannot be made: Address already in use"},
        {"a folder in the lock file's place", socket, ".lock", ".lock cannot be opened: Is a directory"},
        {"no runtime folder any more", (dir / "gone" / "x.socket").string(), nullptr,
         "/gone: No such file or directory"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        if (r.folder_named)
            fs::create_directory(r.socket + r.folder_named);
        instance_channel first(at(r.socket));
        EXPECT_EQ(first.start({"/photos/A.RAF"}), instance_channel::outcome::unavailable);
        EXPECT_NE(first.problem().find(r.reason), std::string::npos) << first.problem();
        instance_channel second(at(r.socket),
                                {std::chrono::seconds(3), std::chrono::seconds(3), std::chrono::milliseconds(0)});
        EXPECT_EQ(second.start({"/photos/B.RAF"}), instance_channel::outcome::unavailable);
        EXPECT_EQ(second.problem(), first.problem());
        if (r.folder_named)
            fs::remove(r.socket + r.folder_named);
    }
    EXPECT_TRUE(fs::is_empty(dir / "runtime"));
}

// One client that connects and says nothing blocks nobody: a hand-over
// made meanwhile is taken at once (a window serving one connection at a
// time would wait for the silent one to be dropped, longer than the sender
// waits), and the silent client is dropped without an answer.
TEST_F(InstanceChannel, ASilentClientDoesNotHoldUpOtherHandOvers)
{
    const std::string socket = socket_path(":9");
    taking_window window(socket, {std::chrono::seconds(120), std::chrono::seconds(60), std::chrono::seconds(60)});
    ASSERT_EQ(window.start(), instance_channel::outcome::listening);
    window.serve();
    const int silent = silent_client(socket);
    instance_channel later(at(socket), {std::chrono::seconds(3), std::chrono::seconds(30), std::chrono::seconds(30)});
    EXPECT_EQ(later.start({"/photos/A.RAF"}), instance_channel::outcome::handed_over);
    ASSERT_TRUE(window.wait_for_tickets(1));
    EXPECT_EQ(window.received, (std::vector<std::vector<std::string>>{{"/photos/A.RAF"}}));
    ::close(silent);
}

// The window's limit is for writing a hand-over: a client silent for longer
// is dropped without an answer. A whole hand-over is not dropped however
// long the window takes to claim it: its sender hears "there" at once and
// again every `still_starting_every`, past the window's limit and its own
// answer limit, until the window claims it. A sender gives up on a window
// that never does at its starting limit, counted from the first "there"
// (not_taken), and what it gave up on can no longer be claimed.
TEST_F(InstanceChannel, AWholeHandOverIsNotDroppedForSlownessButAnUnfinishedOneIs)
{
    const std::string socket = socket_path(":10");
    const std::chrono::milliseconds serve(200), pace(50);
    const instance_channel::limits quick{serve, std::chrono::seconds(60), std::chrono::seconds(60),
                                         std::chrono::seconds(60), pace};
    taking_window window(socket, quick);
    ASSERT_EQ(window.start(), instance_channel::outcome::listening);
    window.serve(false); // claims only when the test does
    const int silent = silent_client(socket);
    char answer = 0;
    EXPECT_EQ(::recv(silent, &answer, 1, 0), 0) << "dropped without an answer";
    ::close(silent);

    // A hand-over of our own: "there" at once, then again, for three times
    // the window's limit, then "taken" once it is claimed.
    const int whole = silent_client(socket);
    const std::string message = std::string("/photos/A.RAF") + '\0';
    ASSERT_EQ(::send(whole, message.data(), message.size(), MSG_NOSIGNAL), static_cast<ssize_t>(message.size()));
    ASSERT_EQ(::shutdown(whole, SHUT_WR), 0);
    ASSERT_EQ(::recv(whole, &answer, 1, 0), 1);
    EXPECT_EQ(answer, 'b');
    const auto first = std::chrono::steady_clock::now();
    int words = 1;
    while (std::chrono::steady_clock::now() < first + 3 * serve) {
        ASSERT_EQ(::recv(whole, &answer, 1, 0), 1) << "dropped after " << words << " words";
        ASSERT_EQ(answer, 'b');
        ++words;
    }
    EXPECT_GE(words, 3);
    ASSERT_TRUE(window.wait_for_tickets(1));
    EXPECT_TRUE(window.channel.claim(window.tickets[0]));
    while (::recv(whole, &answer, 1, 0) == 1 && answer == 'b') { }
    EXPECT_EQ(answer, 'k');
    ::close(whole);

    // A sender gives up at its starting limit, counted from the first word.
    const std::chrono::milliseconds answer_limit(1000), starting(3 * answer_limit);
    instance_channel later(at(socket), {serve, answer_limit, std::chrono::seconds(60), starting, pace});
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(later.start({"/photos/B.RAF"}), instance_channel::outcome::not_taken);
    EXPECT_GE(std::chrono::steady_clock::now() - began, starting);
    ASSERT_TRUE(window.wait_for_tickets(2));
    EXPECT_FALSE(window.channel.claim(window.tickets[1]));
}

// A window that never answers (stopped): the sender gives up at its limit
// and says so, instead of waiting for ever.
TEST_F(InstanceChannel, ASenderGivesUpOnAWindowThatDoesNotAnswer)
{
    const std::string socket = socket_path(":11");
    taking_window window(socket);
    ASSERT_EQ(window.start(), instance_channel::outcome::listening); // listening, never serving
    for (int i = 0; i < 3; ++i) {
        instance_channel later(at(socket),
                               {std::chrono::seconds(3), std::chrono::milliseconds(300), std::chrono::seconds(60)});
        EXPECT_EQ(later.start({"/photos/A.RAF"}), instance_channel::outcome::no_answer);
    }
}

// A hand-over the window holds (a question up decides whether it goes)
// outlasts both sides' limits while the window keeps saying so, then hears
// what was decided: taken after a claim, closing once the window stops
// accepting. A window that falls silent (stopped, hung) is not waited for:
// the sender gives up, and what it handed over can no longer be claimed.
TEST_F(InstanceChannel, AHeldHandOverWaitsForTheDecisionWhileTheWindowSaysSo)
{
    enum class decided { taken, closing, silent };
    struct row {
        decided what;
        instance_channel::outcome sender_hears;
    };
    const row rows[] = {{decided::taken, instance_channel::outcome::handed_over},
                        {decided::closing, instance_channel::outcome::window_closing},
                        {decided::silent, instance_channel::outcome::no_answer}};
    for (const row& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.what));
        const std::string socket = socket_path(":13");
        // The sender's limit is well above the window's pace, so that a busy
        // machine does not make it give up between two words.
        const std::chrono::milliseconds window_limit(100), sender_limit(1000), pace(50);
        auto window = std::make_unique<taking_window>(socket, instance_channel::limits{window_limit, window_limit});
        ASSERT_EQ(window->start(), instance_channel::outcome::listening);
        window->serve(false, true);
        std::atomic<bool> told{false};
        std::atomic<bool> ended{false};
        instance_channel::outcome heard{};
        std::thread sender([&] {
            instance_channel c(at(socket), {window_limit, sender_limit, std::chrono::milliseconds(0)});
            heard = c.start({"/photos/held.RAF"}, [&] { told = true; });
            ended = true;
        });
        ASSERT_TRUE(window->wait_for_tickets(1));
        EXPECT_TRUE(window->channel.hold(window->tickets[0])); // held, and still open
        if (r.what == decided::silent) {
            sender.join();
            EXPECT_FALSE(window->channel.claim(window->tickets[0]));
        } else {
            // Three times as long as the sender would wait for one word.
            const auto until = std::chrono::steady_clock::now() + 3 * sender_limit;
            while (std::chrono::steady_clock::now() < until && !ended) {
                window->channel.still_holding();
                std::this_thread::sleep_for(pace);
            }
            EXPECT_FALSE(ended) << "the sender gave up on a window that kept saying wait";
            if (r.what == decided::taken)
                EXPECT_TRUE(window->channel.claim(window->tickets[0]));
            else
                window->channel.stop_accepting();
            sender.join();
        }
        EXPECT_TRUE(told);
        EXPECT_EQ(heard, r.sender_hears);
        EXPECT_FALSE(window->channel.hold(window->tickets[0])); // decided
        window.reset();
    }
}

// A later start on a thread of its own: whether the window told it that it
// is still starting, and what it heard in the end.
struct starting_sender {
    starting_sender(const std::string& socket, std::vector<std::string> paths, instance_channel::limits l)
        : thread([this, socket, paths = std::move(paths), l] {
              instance_channel c(at(socket), l);
              const instance_channel::outcome o = c.start(paths, {}, [this] {
                  std::lock_guard lock(m);
                  told = std::chrono::steady_clock::now();
                  cv.notify_all();
              });
              std::lock_guard lock(m);
              heard = o;
              ended = true;
              cv.notify_all();
          })
    { }
    ~starting_sender() { thread.join(); }
    // Until it was told the window is starting; false when it ended first,
    // or was not told within the tests' minute.
    bool wait_until_told()
    {
        std::unique_lock lock(m);
        return cv.wait_for(lock, std::chrono::seconds(60), [&] { return told.has_value() || ended; }) &&
               told.has_value();
    }
    // Until it ended, but no later than `until`: whether it ended.
    bool ended_by(std::chrono::steady_clock::time_point until)
    {
        std::unique_lock lock(m);
        return cv.wait_until(lock, until, [&] { return ended; });
    }
    instance_channel::outcome outcome()
    {
        std::unique_lock lock(m);
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return ended; })) << "the sender never ended";
        return heard;
    }

    std::mutex m;
    std::condition_variable cv;
    std::optional<std::chrono::steady_clock::time_point> told;
    bool ended = false;
    instance_channel::outcome heard{};
    std::thread thread; // last: it starts once the rest is there
};

// A window still starting in a process of its own, which the test stops:
// it listens and serves, and is never up. Its pid, once it listens.
pid_t starting_window_elsewhere(const std::string& socket, instance_channel::limits l)
{
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return -1;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Ends with the test however it ends; stopped, it is in a group of
        // its own, so that no group the run shares is hung up for it.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent || ::setpgid(0, 0) != 0)
            ::_exit(12);
        instance_channel window(at(socket), l);
        if (window.start({}) != instance_channel::outcome::listening)
            ::_exit(10);
        window.serve([](std::vector<std::string>, uint64_t) {}, true);
        if (::write(ready[1], "l", 1) != 1)
            ::_exit(11);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    pollfd p{ready[0], POLLIN, 0};
    char listening = 0;
    const bool up = pid > 0 && ::poll(&p, 1, 60000) == 1 && ::read(ready[0], &listening, 1) == 1;
    ::close(ready[0]);
    if (!up && pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

// A window still starting (it listens before it is up) keeps what it is
// handed, and its serving thread tells each sender so at once and again
// while it starts. Once it is up it takes what it kept in the order it
// came, before any later hand-over, also after a start longer than the
// senders' answer limit. A window that falls silent while it starts (its
// process stopped) is given up on at the answer limit, and one that starts
// for longer than the senders' starting limit at that limit; what is given
// up on is not taken in.
TEST_F(InstanceChannel, AStartingWindowKeepsWhatItIsHandedUntilItIsUp)
{
    enum class start { ends_in_time, falls_silent, outlasts_the_limit, handler_when_up };
    struct row {
        const char* what;
        start how;
        instance_channel::outcome heard;
    };
    const row rows[] = {
        {"up after twice the answer limit", start::ends_in_time, instance_channel::outcome::handed_over},
        {"stopped while starting", start::falls_silent, instance_channel::outcome::no_answer},
        {"starting for longer than the starting limit", start::outlasts_the_limit,
         instance_channel::outcome::still_starting},
        {"serving before it has a handler, given one once up", start::handler_when_up,
         instance_channel::outcome::handed_over},
    };
    // The senders' answer limit is well above the window's pace, so that a
    // busy machine does not make them give up between two words; their
    // starting limit lies well beyond the start that ends in time.
    const std::chrono::milliseconds answer(1000), starting(5 * answer), pace(50);
    const instance_channel::limits window_limits{std::chrono::seconds(30), answer, answer, answer, pace};
    const instance_channel::limits sender_limits{std::chrono::seconds(30), answer, std::chrono::milliseconds(0),
                                                 starting, pace};
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string socket = socket_path(":2" + std::to_string(++n));
        if (r.how == start::falls_silent) {
            const pid_t window = starting_window_elsewhere(socket, window_limits);
            ASSERT_GT(window, 0) << "the window did not start";
            {
                starting_sender sender(socket, {"/photos/A.RAF"}, sender_limits);
                EXPECT_TRUE(sender.wait_until_told());
                ::kill(window, SIGSTOP);
                EXPECT_EQ(sender.outcome(), r.heard);
            }
            ::kill(window, SIGKILL);
            ::waitpid(window, nullptr, 0);
            continue;
        }
        taking_window window(socket, window_limits);
        ASSERT_EQ(window.start(), instance_channel::outcome::listening);
        if (r.how == start::handler_when_up)
            window.channel.serve({}, true);
        else
            window.serve(true, false, true);
        starting_sender first(socket, {"/photos/A1.RAF", "/photos/A2.RAF"}, sender_limits);
        ASSERT_TRUE(first.wait_until_told());
        starting_sender second(socket, {"/photos/B.RAF"}, sender_limits);
        ASSERT_TRUE(second.wait_until_told());
        if (r.how != start::outlasts_the_limit) {
            // The start lasts twice the answer limit, and the senders wait.
            const auto until = *first.told + 2 * answer;
            EXPECT_FALSE(first.ended_by(until)) << "a sender gave up on a starting window";
            EXPECT_FALSE(second.ended_by(until)) << "a sender gave up on a starting window";
        } else {
            // Past twice the answer limit too, but not past the starting limit.
            EXPECT_FALSE(first.ended_by(*first.told + starting / 2)) << "given up before the starting limit";
            EXPECT_EQ(first.outcome(), r.heard);
            EXPECT_EQ(second.outcome(), r.heard);
        }
        {
            std::lock_guard lock(window.m);
            EXPECT_TRUE(window.tickets.empty()) << "handed on before the window was up";
        }
        if (r.how == start::handler_when_up)
            window.channel.open(window.handler());
        else
            window.channel.open();
        EXPECT_EQ(first.outcome(), r.heard);
        EXPECT_EQ(second.outcome(), r.heard);
        // A later start, once the window is up, comes after what was kept.
        instance_channel later(at(socket), sender_limits);
        EXPECT_EQ(later.start({"/photos/C.RAF"}), instance_channel::outcome::handed_over);
        std::vector<std::vector<std::string>> taken = {{"/photos/C.RAF"}};
        if (r.heard == instance_channel::outcome::handed_over)
            taken.insert(taken.begin(), {{"/photos/A1.RAF", "/photos/A2.RAF"}, {"/photos/B.RAF"}});
        ASSERT_TRUE(window.wait_for_received(taken.size()));
        std::lock_guard lock(window.m);
        EXPECT_EQ(window.received, taken);
    }
}

// A sender given a stop descriptor (readable once a stop signal is pending)
// ends its wait as soon as it is readable, whatever the window is doing:
// still starting, up but not yet come to the hand-over, or closing (the
// sender waits for it to end); it answers `interrupted`, and the window
// takes nothing of it. A later hand-over is taken as usual.
TEST_F(InstanceChannel, AStopEndsTheSendersWaitAndTheWindowTakesNothingOfIt)
{
    enum class window_is { starting, up_not_claiming, closing };
    const window_is rows[] = {window_is::starting, window_is::up_not_claiming, window_is::closing};
    int n = 0;
    for (const window_is what : rows) {
        SCOPED_TRACE(static_cast<int>(what));
        const std::string socket = socket_path(":3" + std::to_string(++n));
        const std::chrono::milliseconds pace(50);
        const instance_channel::limits l{std::chrono::seconds(30), std::chrono::seconds(30), std::chrono::seconds(60),
                                         std::chrono::seconds(60), pace};
        taking_window window(socket, l);
        ASSERT_EQ(window.start(), instance_channel::outcome::listening);
        // Starting, it claims what it kept once it is up; up, it claims
        // nothing until the test gives it a handler that does.
        window.serve(what == window_is::starting, false, what == window_is::starting);
        if (what == window_is::closing)
            window.channel.stop_accepting();
        int stop[2];
        ASSERT_EQ(::pipe2(stop, O_CLOEXEC), 0);
        std::atomic<bool> told{false};
        std::promise<instance_channel::outcome> heard;
        std::thread sender([&] {
            instance_channel c(at(socket), l);
            heard.set_value(c.start(
                {"/photos/stopped.RAF"}, {}, [&] { told = true; }, stop[0]));
        });
        std::future<instance_channel::outcome> outcome = heard.get_future();
        // Waiting: told it is starting, handed on to the window, or refused.
        switch (what) {
        case window_is::starting:
            ASSERT_TRUE(kv::test_support::wait_until([&] { return told.load(); }));
            break;
        case window_is::up_not_claiming:
            ASSERT_TRUE(window.wait_for_tickets(1));
            break;
        case window_is::closing:
            break;
        }
        EXPECT_EQ(outcome.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "did not wait";
        ASSERT_EQ(::write(stop[1], "s", 1), 1);
        EXPECT_EQ(outcome.get(), instance_channel::outcome::interrupted);
        sender.join();
        ::close(stop[0]);
        ::close(stop[1]);
        if (what == window_is::closing)
            continue;
        if (what == window_is::up_not_claiming) {
            EXPECT_FALSE(window.channel.claim(window.tickets[0]));
        }
        // Up, and claiming what comes (the kept one included): only the
        // later hand-over is taken.
        window.channel.open(window.handler());
        instance_channel later(at(socket), l);
        EXPECT_EQ(later.start({"/photos/later.RAF"}), instance_channel::outcome::handed_over);
        std::lock_guard lock(window.m);
        EXPECT_EQ(window.received, (std::vector<std::vector<std::string>>{{"/photos/later.RAF"}}));
    }
}

// A closing window takes nothing: hand-overs it has not taken yet and later
// ones hear "closing"; a sender waits for the window to end and then is the
// window itself, or gives up at its limit while the window lives.
TEST_F(InstanceChannel, AClosingWindowTakesNothingAndTheSenderBecomesTheNextWindow)
{
    const std::string socket = socket_path(":12");
    auto window = std::make_unique<taking_window>(socket);
    ASSERT_EQ(window->start(), instance_channel::outcome::listening);
    window->serve(false);
    // One hand-over waits for the window's claim when closing starts.
    instance_channel::outcome waiting_outcome{};
    std::thread waiting([&] {
        instance_channel sender(at(socket),
                                {std::chrono::seconds(3), std::chrono::seconds(60), std::chrono::milliseconds(0)});
        waiting_outcome = sender.start({"/photos/early.RAF"});
    });
    ASSERT_TRUE(window->wait_for_tickets(1));
    window->channel.stop_accepting();
    waiting.join();
    EXPECT_EQ(waiting_outcome, instance_channel::outcome::window_closing);
    EXPECT_FALSE(window->channel.claim(window->tickets[0]));

    // Later: refused at once while the window lives...
    instance_channel impatient(at(socket),
                               {std::chrono::seconds(3), std::chrono::seconds(60), std::chrono::milliseconds(0)});
    EXPECT_EQ(impatient.start({"/photos/late.RAF"}), instance_channel::outcome::window_closing);
    // ...and the window itself once it has ended.
    instance_channel::outcome next_outcome{};
    std::thread next([&] {
        instance_channel sender(at(socket),
                                {std::chrono::seconds(3), std::chrono::seconds(60), std::chrono::seconds(120)});
        next_outcome = sender.start({"/photos/late.RAF"});
    });
    window.reset();
    next.join();
    EXPECT_EQ(next_outcome, instance_channel::outcome::listening);
}

} // namespace
