#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <poll.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <wx/uiaction.h>

#include "app/desktop/desktop_front_end.h"
#include "app/desktop/instance_channel.h"
#include "app/desktop/tests/gui_test_support.h"
#include "tests/support/command.h"
#include "tests/support/table_rows.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_home.h"
#include "tests/support/tied_program.h"
#include "tests/support/waits.h"
#include "tools/rafwriter/raf_writer.h"

namespace fs = std::filesystem;

namespace {

const fs::path program = fs::path(KV_BUILD_ROOT) / "app/kelvane-desktop";
// The same program with the save stage's test hook (dng/tests/save_pause_hook.cpp).
const fs::path program_test_variant = fs::path(KV_BUILD_ROOT) / "app/kelvane-desktop-test";

// Under the leak checker a program's exit status must stay its own: the
// font library's blocks at exit are not ours. For a command's environment.
std::string leak_check_options()
{
    return std::getenv("LSAN_OPTIONS") ? ""
                                       : "LSAN_OPTIONS=" + std::string(kv::desktop::testing::leak_check_options) + " ";
}

// ASAN_OPTIONS for a program with a library preloaded: under the address
// checker its runtime is not first then; it need not be.
std::string asan_options_beside_a_preload()
{
    const char* asan = std::getenv("ASAN_OPTIONS");
    return std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "verify_asan_link_order=0";
}

// The environment under which threads that `maker` starts cannot start (see
// fail_worker_threads.cpp; nullptr: the workers', "": every std::thread).
std::map<std::string, std::string> threads_fail(const char* maker)
{
    std::map<std::string, std::string> e{{"LD_PRELOAD", KV_FAIL_WORKER_THREADS},
                                         {"ASAN_OPTIONS", asan_options_beside_a_preload()}};
    if (maker)
        e["KV_FAIL_THREADS_OF"] = maker;
    return e;
}

// The environment under which the window's main thread is held inside the
// toolkit's check for pending events, with the toolkit's idle lock held,
// once the file "arm" is in `folder`, until the file "go" is (see
// hold_events_check.cpp, which makes "held" there meanwhile).
std::map<std::string, std::string> events_check_held(const fs::path& folder)
{
    return {{"LD_PRELOAD", KV_HOLD_EVENTS_CHECK},
            {"ASAN_OPTIONS", asan_options_beside_a_preload()},
            {"KV_HOLD_EVENTS_CHECK", folder.string()}};
}

// The environment under which the window's main thread is held as its main
// loop begins, the files given on its command line not yet queued, until the
// file "go" is in `folder` (see hold_main_loop.cpp, which makes "held" there
// meanwhile).
std::map<std::string, std::string> main_loop_held(const fs::path& folder)
{
    return {{"LD_PRELOAD", KV_HOLD_MAIN_LOOP},
            {"ASAN_OPTIONS", asan_options_beside_a_preload()},
            {"KV_HOLD_MAIN_LOOP", folder.string()}};
}

// The environment under which the window's main thread, once the file "arm"
// is in `folder`, is held the next time it asks for an idle call (as it does
// for a post to its main queue: a hand-over's), until the file "go" is (see
// hold_main_loop.cpp, which makes "held" there meanwhile): a window that is
// up and whose main thread is busy elsewhere.
std::map<std::string, std::string> idle_call_held(const fs::path& folder)
{
    return {{"LD_PRELOAD", KV_HOLD_MAIN_LOOP},
            {"ASAN_OPTIONS", asan_options_beside_a_preload()},
            {"KV_HOLD_IDLE_CALL", folder.string()}};
}

// What a start held for the answer to the window's quit question says.
constexpr const char* waiting_line = "asks whether to quit; waiting for the answer";
// What a start kept by a window that is still starting says.
constexpr const char* starting_line =
    "kelvane-desktop: the Kelvane window open on this display is still starting; waiting for it.\n";
// What a start that gave up on the window says.
constexpr const char* no_answer_line =
    "kelvane-desktop: the Kelvane window open on this display did not answer; nothing was handed to it.\n";

constexpr const char* fatal_line = "Could not allocate threads for processing. Application will now exit.";

// The console program out of threads: the fatal alert's words on standard
// error and status 1, whichever of its threads could not start.
TEST(ThreadsRefused, TheConsoleProgramShowsTheFatalAlertAndEndsWith1)
{
    const fs::path console = fs::path(KV_BUILD_ROOT) / "app/kelvane";
    if (!fs::exists(console))
        GTEST_SKIP() << "kelvane not built";
    const kv::test_support::temp_folder own_folder("kv_console_threads_");
    ASSERT_FALSE(own_folder.path().empty());
    const fs::path dir = own_folder.path();
    for (const char* maker : {static_cast<const char*>(nullptr), "stop_signal_listener", ""}) {
        SCOPED_TRACE(maker ? maker : "the workers");
        std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY ";
        for (const auto& [k, v] : threads_fail(maker))
            command += k + "='" + v + "' ";
        command += "'" + console.string() + "' --prefs '" + (dir / "prefs").string() + "' '" +
                   (dir / "none.RAF").string() + "' 2>&1";
        const kv::test_support::command_result out = kv::test_support::run_command(command);
        EXPECT_EQ(out.status, 1) << out.out;
        EXPECT_NE(out.out.find(fatal_line), std::string::npos) << out.out;
        EXPECT_EQ(out.out.find("terminate"), std::string::npos) << out.out;
    }
}

// The program's arguments are read before the toolkit starts: help and bad
// arguments need no display. A display that cannot be reached ends it with
// one line that says so and a status the README lists.
TEST(DesktopProgram, WithoutAWindowItSaysWhyInOneLineAndEndsWithAListedStatus)
{
    if (!fs::exists(program))
        GTEST_SKIP() << "kelvane-desktop not built";
    // The runtime folder, the user's own (mode 0700) as runtime folders are.
    const kv::test_support::temp_folder runtime_folder("kv_dp_nodisplay_");
    ASSERT_FALSE(runtime_folder.path().empty());
    const fs::path runtime = runtime_folder.path();
    struct row {
        const char* env; // besides no display at all
        const char* args;
        int status;
        const char* says;
        bool all_it_says; // `says` is the whole output
    };
    const row rows[] = {
        {"", "--help", 0, "Usage: kelvane-desktop [--prefs FILE] [FILE...]", false},
        {"", "-h", 0, "Usage: kelvane-desktop", false},
        {"", "--bogus", 2, "unknown option --bogus", false},
        {"", "--prefs", 2, "needs a file after --prefs", false},
        {"", "--prefs=", 2, "unknown option --prefs=", false},
        // No X server listens on a display of that number.
        {"DISPLAY=:9999", "X.RAF", 1, "kelvane-desktop: cannot open the display :9999; no window was opened.\n", true},
        {"", "X.RAF", 1, "kelvane-desktop: no display is set (DISPLAY or WAYLAND_DISPLAY); no window was opened.\n",
         true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.env) + " " + r.args);
        const kv::test_support::command_result out = kv::test_support::run_command(
            "env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR='" + runtime.string() + "' " + leak_check_options() +
            r.env + " '" + program.string() + "' " + r.args + " 2>&1");
        EXPECT_EQ(out.status, r.status);
        if (r.all_it_says)
            EXPECT_EQ(out.out, r.says);
        else
            EXPECT_NE(out.out.find(r.says), std::string::npos) << out.out;
    }
    // The window's socket for that display went with the program.
    for (const auto& e : fs::directory_iterator(runtime))
        EXPECT_NE(e.path().extension(), ".socket") << e.path();
}

// kelvane-desktop run on the tests' private X server, its standard error
// read through a pipe.
class running_program {
public:
    // `exe`: another program than the window's own (kelvane, which opens it).
    running_program(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                    const std::string& cwd = {}, const fs::path& exe = {})
    {
        std::vector<std::string> vars = kv::desktop::testing::environment_with(env);
        // Under the leak checker the program's exit status must stay its own:
        // the font library's blocks at exit are not ours.
        if (!env.count("LSAN_OPTIONS") && !std::getenv("LSAN_OPTIONS"))
            vars.push_back("LSAN_OPTIONS=" + std::string(kv::desktop::testing::leak_check_options));
        // A save paused by the environment needs the test variant.
        const fs::path& started = !exe.empty()                           ? exe
                                  : env.count("KELVANE_TEST_PAUSE_SAVE") ? program_test_variant
                                                                         : program;
        kv::test_support::tied_start start;
        start.argv = {started.string()};
        start.argv.insert(start.argv.end(), args.begin(), args.end());
        for (const std::string& a : start.argv)
            name_ += (name_.empty() ? "" : " ") + a;

        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        // Ended with the test however it ends: a save paused for good, or a
        // program stopped, would not end with the display. The stop signals
        // and the write failures' as a shell at a terminal leaves them,
        // whatever the tests were started with: the program keeps those it
        // came with ignored.
        start.environment = vars;
        start.descriptors = {{STDOUT_FILENO, kv::test_support::to_null}, {STDERR_FILENO, fds[1]}};
        start.folder = cwd;
        start.default_signals = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ};
        // Some are stopped (SIGSTOP): none in the group the whole run shares.
        start.own_group = true;
        pid_ = kv::test_support::start_tied(start);
        ::close(fds[1]);
        err_ = fds[0];
    }
    ~running_program()
    {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            wait();
        }
        if (err_ >= 0)
            ::close(err_);
    }

    pid_t pid() const { return pid_; }
    const std::string& said() const { return said_; }
    // Sends `sig` to the program while it runs; false when it never started
    // (a pid of -1 would send it to every process the tests may signal) or
    // has been waited for (its pid may be another process's by now).
    bool signal(int sig) const { return pid_ > 0 && !ended_ && ::kill(pid_, sig) == 0; }

    // Reads standard error until `text` appears; false when the program
    // ended or closed it first. At the deadline the test fails, saying what
    // the program and those the tests started (the X server) said.
    bool wait_for_output(const std::string& text) { return kv::test_support::read_until(err_, &said_, text, name_); }
    // As above, until one of `texts` appears (it is read a line at a time):
    // its index; -1 when the program ended or closed standard error first.
    int wait_for_one_of(const std::vector<std::string>& texts)
    {
        for (bool more = true;;) {
            for (size_t i = 0; i < texts.size(); ++i)
                if (said_.find(texts[i]) != std::string::npos)
                    return static_cast<int>(i);
            if (!more)
                return -1;
            // What comes next, up to its line's end.
            std::string next;
            more = kv::test_support::read_until(err_, &next, "\n", name_);
            said_ += next;
        }
    }

    // The wait status; the program's later messages are read meanwhile so
    // that it never blocks on a full pipe. One that has not ended at the
    // deadline is killed, and the test fails saying so.
    int wait()
    {
        if (pid_ <= 0) {
            ADD_FAILURE() << "the program did not start";
            return -1; // neither an exit nor a signal
        }
        int status = 0;
        kv::test_support::wait_for_end(pid_, &status, name_, kv::test_support::wait_limit, err_, &said_);
        // What it wrote last, before it ended.
        for (pollfd p{err_, POLLIN, 0}; ::poll(&p, 1, 0) > 0;) {
            char buf[512];
            const ssize_t n = ::read(err_, buf, sizeof buf);
            if (n <= 0)
                break;
            said_.append(buf, size_t(n));
        }
        ended_ = true;
        return status;
    }

private:
    std::string name_; // its command line, for a failure's message
    pid_t pid_ = -1;
    int err_ = -1;
    bool ended_ = false;
    std::string said_;
};

std::vector<std::string> names_in(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Whether the process `pid` has a thread of that name now.
bool has_thread_named(pid_t pid, const std::string& name)
{
    std::error_code error;
    for (fs::directory_iterator t("/proc/" + std::to_string(pid) + "/task", error), end; !error && t != end;
         t.increment(error)) {
        std::ifstream comm(t->path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name)
            return true;
    }
    return false;
}

// Whether the main thread of `pid` sleeps until an event comes, with nothing
// else to do: the toolkit's loop waits in poll() for longer than no time.
// With work at hand (an idle handler, a post not yet handled) it would not
// wait at all.
bool main_loop_at_rest(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/syscall");
    std::string number, descriptors, count, timeout;
    if (!(in >> number >> descriptors >> count >> timeout))
        return false; // running
    // poll(descriptors, count, milliseconds); ppoll(descriptors, count,
    // limit), a null limit for none.
    return (number == std::to_string(SYS_poll) && timeout != "0x0") ||
           (number == std::to_string(SYS_ppoll) && timeout == "0x0");
}

// Set in the test program run again by a test below: it names the program
// started in Xvfb's place for the X servers of the tests' own (one that never
// reports its display).
constexpr const char* own_x_server_stand_in = "KV_TEST_OWN_X_SERVER";

kv::desktop::testing::x_server start_own_x_server()
{
    if (const char* stand_in = std::getenv(own_x_server_stand_in))
        return kv::desktop::testing::start_x_server(kv::desktop::testing::default_screen, stand_in,
                                                    std::chrono::milliseconds(200));
    return kv::desktop::testing::start_x_server();
}

// An X server of a test's own, which the test ends (as at a logout) or
// which ends with the test however it ends: a test that fails early leaves
// no X server running.
struct own_x_server {
    kv::desktop::testing::x_server server = start_own_x_server();
    own_x_server() = default;
    own_x_server(const own_x_server&) = delete;
    own_x_server& operator=(const own_x_server&) = delete;
    ~own_x_server() { end(); }
    // Ends it and waits until it has ended.
    void end()
    {
        kv::test_support::end_program(server.pid, SIGTERM);
        server.pid = -1;
    }
};

// A program let go after a stop signal ends with 130, its running step's file
// published beside the RAF and nothing hidden left behind.
void expect_stopped_with_the_file_saved(running_program& p, const fs::path& folder)
{
    const int status = p.wait();
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << "\n"
                                   << p.said();
    EXPECT_EQ(WEXITSTATUS(status), 130) << p.said();
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"X.RAF", "X.dng"}));
}

// The program's top-level windows as the X server has them (with no window
// manager they are the root window's children).
class x_windows {
public:
    // On the tests' display, or on `display`.
    explicit x_windows(const std::string& display = {})
        : display_(XOpenDisplay(display.empty() ? nullptr : display.c_str()))
    { }
    x_windows(const x_windows&) = delete;
    x_windows& operator=(const x_windows&) = delete;
    ~x_windows()
    {
        if (display_)
            XCloseDisplay(display_);
    }
    bool ok() const { return display_ != nullptr; }
    // The shown window with this title, or 0.
    Window titled(const std::string& title)
    {
        Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
        unsigned count = 0;
        Window found = 0;
        if (XQueryTree(display_, root, &root, &parent, &children, &count)) {
            for (unsigned i = 0; i < count && !found; ++i) {
                char* name = nullptr;
                XWindowAttributes a;
                if (XFetchName(display_, children[i], &name) && name && title == name &&
                    XGetWindowAttributes(display_, children[i], &a) && a.map_state == IsViewable)
                    found = children[i];
                if (name)
                    XFree(name);
            }
            if (children)
                XFree(children);
        }
        return found;
    }
    // The titles of the shown windows (a window without one as "").
    std::vector<std::string> shown_titles()
    {
        std::vector<std::string> titles;
        Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display_, root, &root, &parent, &children, &count)) {
            for (unsigned i = 0; i < count; ++i) {
                XWindowAttributes a;
                if (!XGetWindowAttributes(display_, children[i], &a) || a.map_state != IsViewable)
                    continue;
                char* name = nullptr;
                titles.push_back(XFetchName(display_, children[i], &name) && name ? name : "");
                if (name)
                    XFree(name);
            }
            if (children)
                XFree(children);
        }
        return titles;
    }
    Window wait_for(const std::string& title)
    {
        Window w = 0;
        for (int i = 0; i < 6000 && !(w = titled(title)); ++i)
            ::usleep(10000);
        return w;
    }
    bool gone(const std::string& title)
    {
        for (int i = 0; i < 6000 && titled(title); ++i)
            ::usleep(10000);
        return !titled(title);
    }
    // Keys typed from now on go to this window.
    void focus(Window w)
    {
        XSetInputFocus(display_, w, RevertToParent, CurrentTime);
        XSync(display_, False);
    }
    // Presses `key`, with Control held when asked, as this display's
    // keyboard would: also on an X server of a test's own, which the
    // toolkit's simulator (on the tests' display) does not reach.
    void press(KeySym key, bool control = false)
    {
        const KeyCode ctrl = XKeysymToKeycode(display_, XK_Control_L);
        const KeyCode code = XKeysymToKeycode(display_, key);
        if (control)
            XTestFakeKeyEvent(display_, ctrl, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, False, CurrentTime);
        if (control)
            XTestFakeKeyEvent(display_, ctrl, False, CurrentTime);
        XSync(display_, False);
    }
    // Asks `w` to close as a window manager does for its close button (the
    // WM_DELETE_WINDOW message). True once the program has taken it in.
    bool ask_to_close(Window w) { return close_taken(send_close(w)); }
    // The close request as above, followed by a ping, sent once this
    // returns (the X server has queued them for the program): the ping's
    // stamp.
    long send_close(Window w)
    {
        const Atom protocols = XInternAtom(display_, "WM_PROTOCOLS", False);
        const Atom ping = XInternAtom(display_, "_NET_WM_PING", False);
        const Window root = DefaultRootWindow(display_);
        // The answer goes to the root window.
        XSelectInput(display_, root, SubstructureNotifyMask);
        const long stamp = ++pings_;
        for (const Atom what : {XInternAtom(display_, "WM_DELETE_WINDOW", False), ping}) {
            XEvent e{};
            e.xclient.type = ClientMessage;
            e.xclient.window = w;
            e.xclient.message_type = protocols;
            e.xclient.format = 32;
            e.xclient.data.l[0] = static_cast<long>(what);
            e.xclient.data.l[1] = what == ping ? stamp : CurrentTime;
            e.xclient.data.l[2] = static_cast<long>(w);
            XSendEvent(display_, w, False, NoEventMask, &e);
        }
        XSync(display_, False);
        return stamp;
    }
    // Whether the program has taken in the close request sent with the ping
    // `stamp`: its toolkit answers the ping only once it has handed on the
    // events that came before (the close request among them).
    bool close_taken(long stamp)
    {
        const Atom protocols = XInternAtom(display_, "WM_PROTOCOLS", False);
        const Atom ping = XInternAtom(display_, "_NET_WM_PING", False);
        return kv::test_support::wait_until([&] {
            for (XEvent e; XCheckTypedEvent(display_, ClientMessage, &e);)
                if (e.xclient.message_type == protocols && static_cast<Atom>(e.xclient.data.l[0]) == ping &&
                    e.xclient.data.l[1] == stamp)
                    return true;
            return false;
        });
    }

    // Puts `w` beneath the other windows.
    void lower(Window w)
    {
        XLowerWindow(display_, w);
        XSync(display_, False);
    }
    // Whether `upper` lies above `lower` now (with no window manager both
    // are the root window's children, listed from the bottom up).
    bool above(Window upper, Window lower)
    {
        Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
        unsigned count = 0;
        long at_upper = -1, at_lower = -1;
        if (XQueryTree(display_, root, &root, &parent, &children, &count)) {
            for (unsigned i = 0; i < count; ++i) {
                if (children[i] == upper)
                    at_upper = i;
                if (children[i] == lower)
                    at_lower = i;
            }
            if (children)
                XFree(children);
        }
        return at_lower >= 0 && at_upper > at_lower;
    }

private:
    Display* display_;
    long pings_ = 0;
};

// Ends `p`'s alert `alert` with the stop signal `sig`, or with OK (Return)
// when `sig` is 0, and waits for the program's end: its exit status, or -1
// when it did not exit (the test has failed, saying how it ended).
int exit_status_after_answering(x_windows& x, Window alert, running_program& p, int sig)
{
    if (sig) {
        EXPECT_TRUE(p.signal(sig));
    } else {
        x.focus(alert);
        wxUIActionSimulator().Char(WXK_RETURN);
    }
    const int status = p.wait();
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    ADD_FAILURE() << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << "\n" << p.said();
    return -1;
}

class DesktopProgramOnDisplay : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string reason = kv::desktop::testing::gui_unavailable_reason();
        if (!reason.empty())
            GTEST_SKIP() << reason;
        if (!fs::exists(program))
            GTEST_SKIP() << "kelvane-desktop not built";
        ASSERT_FALSE(dir.empty()) << "no temporary folder";
        // What the window and its toolkit keep in the user's folders stays
        // in the test's.
        env = kv::test_support::home_inside(dir.string());
        ASSERT_FALSE(env.empty()) << "no home folder";
        env["KELVANE_RESOURCES"] = (fs::path(KV_BUILD_ROOT) / "share/kelvane").string();
        use_runtime_folder(dir / "runtime");
    }
    // The windows' runtime folder from now on, made for them.
    void use_runtime_folder(const fs::path& folder)
    {
        runtime = folder;
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
        env["XDG_RUNTIME_DIR"] = runtime.string();
    }
    fs::path raf(const std::string& folder, const std::string& name)
    {
        kv::rafwriter::raf_description d;
        EXPECT_TRUE(kv::rafwriter::preset_description("bayer-small", &d));
        fs::create_directories(dir / folder);
        const fs::path path = dir / folder / name;
        std::string error;
        EXPECT_TRUE(kv::rafwriter::write_raf_file(path.string(), d, kv::rafwriter::make_scene_mosaic(d), &error))
            << error;
        return path;
    }

    // The socket of a window on `prefs` on `display` (the tests' own when
    // empty).
    fs::path socket(const fs::path& prefs, const std::string& display = {}) const
    {
        return runtime / kv::desktop::instance_channel::socket_name(
                             display.empty() ? std::getenv("DISPLAY") : display.c_str(), prefs.string());
    }
    // Waits until a window on `prefs` listens.
    bool listening(const fs::path& prefs) const
    {
        for (int i = 0; i < 6000 && !fs::exists(socket(prefs)); ++i)
            ::usleep(10000);
        return fs::exists(socket(prefs));
    }
    // Once the window takes hand-overs: its socket is made before the window
    // is up, and a program handing over waits only a few seconds for the
    // window's answer, which a loaded machine can take to start. (An empty
    // hand-over only brings the window forward.)
    bool taking_hand_overs(const fs::path& prefs) const
    {
        if (!listening(prefs))
            return false;
        for (int i = 0; i < 600; ++i) {
            if (answer_to_empty_hand_over(prefs) == 'k')
                return true;
            ::usleep(100000); // dropped while the window was too busy to answer: again
        }
        return false;
    }
    // The environment in which the opener (xdg-open) shows the page of Help >
    // Technical Support (the README) with the test's program "viewer", a
    // shell script that writes what the commands `notes` print to `shown`:
    // the desktop entry of the test's home for the page's type, taken the
    // opener's generic way. Empty where the page's type is not known.
    std::map<std::string, std::string> help_page_shown_by(const std::string& notes, const fs::path& shown) const
    {
        const fs::path page = fs::path(KV_BUILD_ROOT) / "share/kelvane/README.md";
        const kv::test_support::command_result type =
            kv::test_support::run_command("xdg-mime query filetype '" + page.string() + "' 2>/dev/null");
        const std::string mime = type.out.substr(0, type.out.find_first_of(";\n"));
        if (mime.empty())
            return {};
        const fs::path viewer = dir / "viewer";
        std::ofstream(viewer) << "#!/bin/sh\n{ " << notes << "; } > '" << shown.string() << ".tmp'\nmv '"
                              << shown.string() << ".tmp' '" << shown.string() << "'\n";
        fs::permissions(viewer, fs::perms::owner_all);
        std::map<std::string, std::string> e = env;
        fs::create_directories(fs::path(e["XDG_DATA_HOME"]) / "applications");
        std::ofstream(fs::path(e["XDG_CONFIG_HOME"]) / "mimeapps.list") << "[Default Applications]\n"
                                                                        << mime << "=kv-page.desktop\n";
        std::ofstream(fs::path(e["XDG_DATA_HOME"]) / "applications/kv-page.desktop")
            << "[Desktop Entry]\nType=Application\nName=page\nExec=" << viewer.string() << " %f\n";
        e["XDG_CURRENT_DESKTOP"] = "X-Generic"; // the opener's generic way
        return e;
    }
    // The two ways the window is started: itself, and by kelvane, which
    // becomes the window.
    struct window_start {
        const char* what;
        fs::path started;
    };
    static std::vector<window_start> window_starts()
    {
        return {{"the window", program},
                {"kelvane, which becomes the window", fs::path(KV_BUILD_ROOT) / "app/kelvane"}};
    }
    // Chooses Help > Technical Support in `window`, on `prefs`, once it takes
    // hand-overs, and waits for the page's viewer to leave `shown`.
    void show_help_page(x_windows& x, running_program& window, const fs::path& prefs, const fs::path& shown) const
    {
        ASSERT_GT(window.pid(), 0);
        ASSERT_TRUE(taking_hand_overs(prefs)) << window.said();
        const Window main = x.wait_for("Kelvane");
        ASSERT_NE(main, 0u) << window.said();
        x.focus(main);
        wxUIActionSimulator keys;
        keys.Char('H', wxMOD_ALT); // the Help menu, its first item chosen
        keys.Char(WXK_RETURN);     // Technical Support
        ASSERT_TRUE(kv::test_support::wait_for_file(shown.string())) << window.said();
    }
    static bool appears(const fs::path& file)
    {
        for (int i = 0; i < 12000 && !fs::exists(file); ++i)
            ::usleep(10000);
        return fs::exists(file);
    }
    // Connects to the window on `prefs` as a client of the same user; the
    // descriptor, or -1. A receive on it waits no longer than the tests'
    // limit (a window that stopped or hung answers nothing): it then fails
    // with EAGAIN.
    int connect_to(const fs::path& prefs, const std::string& display = {}) const
    {
        // Reached as the program reaches it, also where its path is long.
        const kv::desktop::socket_location where(socket(prefs, display).string());
        sockaddr_un a;
        if (!where.address(&a))
            return -1;
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const timeval limit{static_cast<time_t>(kv::test_support::wait_limit.count()), 0};
        if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0 ||
            ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    // The window's next word on `fd` past its "starting"s and "there"s (it
    // says them every second or so until it answers); 0 for none.
    static char word_past_starting(int fd)
    {
        char answer = 0;
        while (::recv(fd, &answer, 1, 0) == 1)
            if (answer != 's' && answer != 'b')
                return answer;
        return 0;
    }
    // An empty hand-over; the window's answer byte (0 for none).
    char answer_to_empty_hand_over(const fs::path& prefs) const
    {
        const int fd = connect_to(prefs);
        char answer = 0;
        if (fd >= 0 && ::shutdown(fd, SHUT_WR) == 0)
            answer = word_past_starting(fd);
        if (fd >= 0)
            ::close(fd);
        return answer;
    }
    static bool still_running(running_program& p) { return p.pid() > 0 && ::waitpid(p.pid(), nullptr, WNOHANG) == 0; }
    // Whether the program has ended, seen without reaping it.
    static bool ended_unreaped(const running_program& p)
    {
        siginfo_t info{};
        return p.pid() > 0 && ::waitid(P_PID, static_cast<id_t>(p.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == p.pid();
    }
    // A sender of our own held by the window's question: connected, `message`
    // handed over, and told "wait". A window too busy to answer within its
    // limit drops a hand-over unanswered; so it is handed over again. The
    // descriptor, or -1 when the window never held one.
    int held_sender(const fs::path& prefs, const std::string& message = {}) const
    {
        for (int i = 0; i < 100; ++i) {
            const int fd = connect_to(prefs);
            if (fd < 0)
                return -1;
            char answer = 0;
            if (::send(fd, message.data(), message.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(message.size()) &&
                ::shutdown(fd, SHUT_WR) == 0 && (answer = word_past_starting(fd)) == 'w')
                return fd;
            ::close(fd);
            if (answer != 0)
                return -1; // answered otherwise: not held
        }
        return -1;
    }
    // Hands `file` over on a connection of our own and reads the window's
    // words until `count` of them were `word` ("starting" or "there"): the
    // descriptor, to read the answer on, or -1 when the window said
    // something else, or nothing, first (`said` tells what).
    int hand_over_hearing(const fs::path& prefs, const std::string& display, const fs::path& file, char word, int count,
                          std::string* said) const
    {
        const int fd = connect_to(prefs, display);
        const std::string message = file.string() + '\0';
        if (fd < 0 ||
            ::send(fd, message.data(), message.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(message.size()) ||
            ::shutdown(fd, SHUT_WR) != 0) {
            *said = "cannot hand over";
            if (fd >= 0)
                ::close(fd);
            return -1;
        }
        char heard = 0;
        for (int words = 0; words < count;) {
            if (::recv(fd, &heard, 1, 0) != 1) {
                *said += " then nothing (dropped)";
                ::close(fd);
                return -1;
            }
            *said += heard;
            if (heard != word) {
                ::close(fd);
                return -1;
            }
            ++words;
        }
        return fd;
    }
    // A start of the program that the window holds while its question is up
    // (it said so on standard error). One the window dropped unanswered,
    // too busy to answer within its limit, says it did not answer, and its
    // alert waits for the user: it is ended and started again. The last
    // start, held or not.
    std::unique_ptr<running_program> held_starter(const std::vector<std::string>& args) const
    {
        for (int i = 0;; ++i) {
            auto starter = std::make_unique<running_program>(args, env);
            if (starter->wait_for_one_of({std::string(waiting_line), no_answer_line}) != 1 || i == 20)
                return starter;
            starter->signal(SIGTERM);
            starter->wait();
        }
    }
    // Runs the program to its end: the wait status. A start that the window
    // dropped unanswered, too busy to answer within its limit, is ended
    // (its alert waits for the user) and run again.
    int hand_over_to_window(const std::vector<std::string>& args, std::string* said) const
    {
        for (int i = 0;; ++i) {
            running_program start(args, env);
            const bool dropped = start.wait_for_output(no_answer_line);
            if (dropped)
                start.signal(SIGTERM);
            const int status = start.wait();
            *said = start.said();
            if (!dropped || i == 20)
                return status;
        }
    }
    // Whether the program has stopped (a stop signal taken): from then on it
    // answers nothing.
    static bool stopped(const running_program& p)
    {
        for (int i = 0; i < 6000; ++i) {
            std::ifstream stat("/proc/" + std::to_string(p.pid()) + "/stat");
            std::string line;
            std::getline(stat, line);
            // The state follows the command's name in parentheses.
            const auto name_end = line.rfind(')');
            if (name_end != std::string::npos && line.size() > name_end + 2 && line[name_end + 2] == 'T')
                return true;
            ::usleep(10000);
        }
        return false;
    }

    // A window on `prefs` converting `input`, its save waiting at "writing"
    // until `resume` exists; returned once the save waits and it listens.
    std::unique_ptr<running_program> window_with_a_waiting_save(const fs::path& prefs, const fs::path& input,
                                                                const fs::path& resume)
    {
        std::map<std::string, std::string> e = env;
        e["KELVANE_TEST_PAUSE_SAVE"] = "writing";
        e["KELVANE_TEST_RESUME_SAVE"] = resume.string();
        auto window =
            std::make_unique<running_program>(std::vector<std::string>{"--prefs", prefs.string(), input.string()}, e);
        EXPECT_TRUE(window->wait_for_output("kelvane-test: save paused at ")) << window->said();
        EXPECT_TRUE(listening(prefs));
        return window;
    }
    // The same window asked to quit (Ctrl+Q; its job remains): `question`
    // is the question's window once it shows (0 when it does not).
    std::unique_ptr<running_program> window_asking_to_quit(x_windows& x, const fs::path& prefs, const fs::path& input,
                                                           const fs::path& resume, Window* question)
    {
        auto window = window_with_a_waiting_save(prefs, input, resume);
        *question = 0;
        const Window main = x.wait_for("Kelvane");
        if (!main)
            return window;
        x.focus(main);
        wxUIActionSimulator().Char('Q', wxMOD_CONTROL);
        *question = x.wait_for("Processing jobs remain in queue.");
        return window;
    }

    // Whether the program has begun to wait for its running step (an end
    // has begun), seen from outside without handing it anything.
    static bool waits_for_running_step(const running_program& p)
    {
        return kv::test_support::wait_until([&] { return has_thread_named(p.pid(), kv::desktop::waiter_thread_name); });
    }
    // A window on an X server of its own converting X.RAF and Y.RAF in the
    // folder `name`, its save held at "writing" until `resume` exists (its
    // preferences, runtime folder and resume file named after `name` too):
    // `main` is its main window once the save waits, it listens and the
    // window shows (0 when it does not). Where that X server reports no
    // display, nothing is started: the caller skips its test with the reason.
    struct held_window {
        own_x_server own;
        // Reset before its server ends: a connection that meets the end of
        // its server would end this process.
        std::unique_ptr<x_windows> x;
        fs::path folder, prefs, resume;
        std::unique_ptr<running_program> program;
        Window main = 0;
    };
    std::unique_ptr<held_window> window_holding_its_save(const std::string& name)
    {
        auto w = std::make_unique<held_window>();
        const std::string& display = w->own.server.display;
        // The caller skips its test.
        if (display.empty())
            return w;
        w->x = std::make_unique<x_windows>(display);
        w->folder = dir / name;
        w->prefs = dir / (name + "_prefs");
        w->resume = dir / (name + "_resume");
        use_runtime_folder(dir / (name + "_runtime"));
        std::map<std::string, std::string> e = env;
        e["DISPLAY"] = display;
        e["KELVANE_TEST_PAUSE_SAVE"] = "writing";
        e["KELVANE_TEST_RESUME_SAVE"] = w->resume.string();
        const std::vector<std::string> args = {"--prefs", w->prefs.string(), raf(name, "X.RAF").string(),
                                               raf(name, "Y.RAF").string()};
        w->program = std::make_unique<running_program>(args, e);
        if (w->x->ok() && w->program->wait_for_output("kelvane-test: save paused at ") &&
            kv::test_support::wait_for_file(socket(w->prefs, display).string()))
            w->main = w->x->wait_for("Kelvane");
        return w;
    }

    const kv::test_support::temp_folder own_folder{"kv_dp_"};
    const fs::path dir{own_folder.path()};
    fs::path runtime;
    std::map<std::string, std::string> env;
};

// A stop signal during a save: the save ends (the file is published), no
// hidden file stays behind and the program exits as interrupted.
TEST_F(DesktopProgramOnDisplay, StopSignalsEndTheRunningStepThenTheProgram)
{
    struct row {
        int sig;
        const char* point; // where the save waits when the signal comes
    };
    const row rows[] = {{SIGTERM, "writing"}, {SIGHUP, "created"}, {SIGINT, "written"}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(strsignal(r.sig)) + " at " + r.point);
        const std::string folder = std::string("photos_") + r.point;
        const fs::path input = raf(folder, "X.RAF");
        const fs::path resume = dir / (std::string("resume_") + r.point);
        std::map<std::string, std::string> e = env;
        e["KELVANE_TEST_PAUSE_SAVE"] = r.point;
        e["KELVANE_TEST_RESUME_SAVE"] = resume.string();
        running_program p({"--prefs", (dir / "prefs").string(), input.string()}, e);
        ASSERT_GT(p.pid(), 0);
        ASSERT_TRUE(p.wait_for_output("kelvane-test: save paused at ")) << p.said();
        // The unfinished file is there, hidden, while the save waits.
        const std::vector<std::string> during = names_in(dir / folder);
        EXPECT_TRUE(std::any_of(during.begin(), during.end(), [](const std::string& n) { return n[0] == '.'; }));

        ASSERT_TRUE(p.signal(r.sig));
        ASSERT_TRUE(kv::test_support::signal_taken(p.pid(), r.sig));
        std::ofstream(resume) << "go";
        expect_stopped_with_the_file_saved(p, dir / folder);
    }
}

// A lost display (the X server ended, as at a logout) is a stop: the
// program says so, its running save ends (published here) with nothing
// hidden left behind, its socket goes and its lock is free, and it ends as
// interrupted.
TEST_F(DesktopProgramOnDisplay, LosingTheDisplayIsAStop)
{
    own_x_server own;
    const kv::desktop::testing::x_server& server = own.server;
    if (server.display.empty())
        GTEST_SKIP() << server.reason;
    const fs::path prefs = dir / "prefs";
    const fs::path input = raf("photos", "X.RAF");
    const fs::path resume = dir / "resume";
    std::map<std::string, std::string> e = env;
    e["DISPLAY"] = server.display;
    e["KELVANE_TEST_PAUSE_SAVE"] = "writing";
    e["KELVANE_TEST_RESUME_SAVE"] = resume.string();
    running_program p({"--prefs", prefs.string(), input.string()}, e);
    ASSERT_TRUE(p.wait_for_output("kelvane-test: save paused at ")) << p.said();
    const fs::path socket = runtime / kv::desktop::instance_channel::socket_name(server.display, prefs.string());
    ASSERT_TRUE(fs::exists(socket));

    own.end();
    EXPECT_TRUE(p.wait_for_output("the display went away")) << p.said();
    std::ofstream(resume) << "go";
    expect_stopped_with_the_file_saved(p, dir / "photos");
    EXPECT_FALSE(fs::exists(socket));
    const int lock = ::open((socket.string() + ".lock").c_str(), O_RDWR | O_CLOEXEC);
    if (lock >= 0) {
        EXPECT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
        ::close(lock);
    }
}

// Every way the window stops, met by others while it waits for its running
// step: a stop signal, Quit answered in the quit question and the end of its
// display (as at a logout: the session's programs get SIGTERM, then the X
// server ends), in each order (Quit chosen while a stop waits is taken only
// once the step has ended). The running save is held until every one of
// them has come, so they always meet. A display that ends while the window
// waits for the step is met inside the toolkit's check for pending events,
// the toolkit's idle lock held (the window's main thread is held there until
// the X server has gone), and the step's reports come after it. Each ends
// the window once the step ends, as interrupted (130): the file published,
// the job not started dropped, nothing hidden left, the runtime folder
// empty.
TEST_F(DesktopProgramOnDisplay, StopsThatMeetEndTheWindowOnceTheRunningStepEnds)
{
    enum class stop { term, interrupt, hang_up, quit, display_end };
    struct row {
        const char* what;
        std::vector<stop> stops;
    };
    const row rows[] = {
        {"SIGTERM, then the display's end", {stop::term, stop::display_end}},
        {"the display's end, then SIGTERM", {stop::display_end, stop::term}},
        {"Quit answered, then the display's end", {stop::quit, stop::display_end}},
        {"Quit answered, then SIGTERM", {stop::quit, stop::term}},
        {"SIGHUP, then SIGINT", {stop::hang_up, stop::interrupt}},
        {"SIGTERM, then Quit chosen", {stop::term, stop::quit}},
        {"SIGINT, the display's end, then SIGTERM", {stop::interrupt, stop::display_end, stop::term}},
    };
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        own_x_server own;
        const kv::desktop::testing::x_server& server = own.server;
        if (server.display.empty())
            GTEST_SKIP() << server.reason;
        // Closed before its server ends: a connection that meets the end of
        // its server would end this process.
        auto x = std::make_unique<x_windows>(server.display);
        ASSERT_TRUE(x->ok());

        const std::string folder = "photos" + std::to_string(++n);
        const fs::path prefs = dir / ("prefs" + std::to_string(n));
        const fs::path resume = dir / ("resume" + std::to_string(n));
        const fs::path hold = dir / ("hold" + std::to_string(n));
        fs::create_directories(hold);
        use_runtime_folder(dir / ("runtime" + std::to_string(n)));
        const fs::path first = raf(folder, "X.RAF");
        const fs::path second = raf(folder, "Y.RAF");
        std::map<std::string, std::string> e = env;
        e.merge(events_check_held(hold));
        e["DISPLAY"] = server.display;
        e["KELVANE_TEST_PAUSE_SAVE"] = "writing";
        e["KELVANE_TEST_RESUME_SAVE"] = resume.string();
        running_program p({"--prefs", prefs.string(), first.string(), second.string()}, e);
        ASSERT_TRUE(p.wait_for_output("kelvane-test: save paused at ")) << p.said();
        const fs::path socket_path = socket(prefs, server.display);
        ASSERT_TRUE(kv::test_support::wait_for_file(socket_path.string())) << p.said();

        bool stopping = false;
        // Once a stop has begun, the window waits for its running step. Seen
        // from outside, without handing it anything (a post to the window
        // would change what it is doing then).
        const auto waiting = [&] {
            return kv::test_support::wait_until(
                [&] { return has_thread_named(p.pid(), kv::desktop::waiter_thread_name); });
        };
        for (const stop s : r.stops) {
            switch (s) {
            case stop::term:
            case stop::interrupt:
            case stop::hang_up: {
                const int sig = s == stop::term ? SIGTERM : s == stop::interrupt ? SIGINT : SIGHUP;
                ASSERT_TRUE(p.signal(sig));
                ASSERT_TRUE(kv::test_support::signal_taken(p.pid(), sig)) << p.said();
                if (!stopping) {
                    ASSERT_TRUE(waiting()) << p.said();
                }
                break;
            }
            case stop::quit: {
                const Window main = x->wait_for("Kelvane");
                ASSERT_NE(main, 0u) << p.said();
                x->focus(main);
                x->press(XK_q, true);
                // Stopping already, the window takes keys only once its
                // running step has ended, and it is going then.
                if (stopping)
                    break;
                const Window question = x->wait_for("Processing jobs remain in queue.");
                ASSERT_NE(question, 0u) << p.said();
                // The window has handled what the running step reported
                // before the stop begins, as one answered by a user is at
                // rest: the step's reports once it is let go are then the
                // first the window has waiting.
                ASSERT_TRUE(kv::test_support::wait_until([&] { return main_loop_at_rest(p.pid()); })) << p.said();
                x->focus(question);
                x->press(XK_Return); // Yes
                ASSERT_TRUE(waiting()) << p.said();
                break;
            }
            case stop::display_end:
                x.reset();
                // Waiting for its running step, the window asks the toolkit
                // over and over whether events are pending, the idle lock
                // held; the next time nothing is queued, it stays there. (Its
                // main loop, before a stop, asks without the lock.)
                if (stopping) {
                    std::ofstream(hold / "arm") << "";
                    ASSERT_TRUE(kv::test_support::wait_for_file((hold / "held").string())) << p.said();
                }
                own.end();
                std::ofstream(hold / "go") << "";
                ASSERT_TRUE(p.wait_for_output("the display went away")) << p.said();
                break;
            }
            stopping = true;
        }
        std::ofstream(resume) << "go";

        const int status = p.wait();
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << "\n"
                                       << p.said();
        EXPECT_EQ(WEXITSTATUS(status), 130) << p.said();
        EXPECT_EQ(names_in(dir / folder), (std::vector<std::string>{"X.RAF", "X.dng", "Y.RAF"}));
        EXPECT_FALSE(fs::exists(socket_path));
        EXPECT_FALSE(fs::exists(socket_path.string() + ".lock"));
        EXPECT_EQ(names_in(runtime), std::vector<std::string>{});
    }
}

// A stop signal while an open panel is up: the panel ends, the running
// step ends (its file published), and the program exits as interrupted
// instead of crashing once the panel returns.
TEST_F(DesktopProgramOnDisplay, AStopSignalWhileAnOpenPanelIsUpEndsThePanelThenTheProgram)
{
    x_windows x;
    ASSERT_TRUE(x.ok());
    struct row {
        int modifiers; // with O
        const char* panel;
    };
    const row rows[] = {{wxMOD_CONTROL, "Choose RAF files"},
                        {wxMOD_CONTROL | wxMOD_SHIFT, "Choose folders to search for RAF files"}};
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.panel);
        const std::string folder = "photos" + std::to_string(++n);
        const fs::path input = raf(folder, "X.RAF");
        const fs::path resume = dir / ("resume" + std::to_string(n));
        std::map<std::string, std::string> e = env;
        e["KELVANE_TEST_PAUSE_SAVE"] = "writing";
        e["KELVANE_TEST_RESUME_SAVE"] = resume.string();
        running_program p({"--prefs", (dir / "prefs").string(), input.string()}, e);
        ASSERT_TRUE(p.wait_for_output("kelvane-test: save paused at ")) << p.said();
        const Window main = x.wait_for("Kelvane");
        ASSERT_NE(main, 0u);
        x.focus(main);
        wxUIActionSimulator keys;
        keys.Char('O', r.modifiers);
        ASSERT_NE(x.wait_for(r.panel), 0u) << p.said();

        ASSERT_TRUE(p.signal(SIGTERM));
        ASSERT_TRUE(kv::test_support::signal_taken(p.pid(), SIGTERM));
        // The panel goes without a key.
        ASSERT_TRUE(x.gone(r.panel));
        std::ofstream(resume) << "go";
        expect_stopped_with_the_file_saved(p, dir / folder);
    }
}

// A file manager's "Open With" starts one program per click: the first is
// the window, a later one hands its files (relative names too) to it and
// ends; the window converts them like any handed over. So too where the
// runtime folder's path leaves no room for the socket's in a socket
// address (a long TMPDIR or $XDG_RUNTIME_DIR).
TEST_F(DesktopProgramOnDisplay, ALaterStartHandsItsFilesToTheOpenWindow)
{
    for (const bool long_path : {false, true}) {
        SCOPED_TRACE(long_path ? "a runtime folder with a long path" : "the runtime folder");
        if (long_path)
            use_runtime_folder(dir / "runtime" / std::string(120, 'r'));
        const fs::path socket = this->socket(dir / "prefs");
        if (long_path) {
            EXPECT_GE(socket.string().size(), sizeof(sockaddr_un{}.sun_path)) << socket;
        }
        running_program window({"--prefs", (dir / "prefs").string()}, env);
        ASSERT_GT(window.pid(), 0);
        // The window listens once its socket is there.
        ASSERT_TRUE(taking_hand_overs(dir / "prefs")) << window.said();
        EXPECT_EQ(fs::status(socket).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

        const std::string folder = long_path ? "long" : "short";
        raf(folder, "X.RAF");
        running_program later({"--prefs", (dir / "prefs").string(), "X.RAF"}, env, (dir / folder).string());
        const int status = later.wait();
        ASSERT_TRUE(WIFEXITED(status)) << later.said();
        EXPECT_EQ(WEXITSTATUS(status), 0) << later.said();
        EXPECT_FALSE(::waitpid(window.pid(), nullptr, WNOHANG) == window.pid()) << "the window ended";

        // The window converts the file.
        EXPECT_TRUE(appears(dir / folder / "X.dng")) << window.said();

        ASSERT_TRUE(window.signal(SIGTERM));
        const int ended = window.wait();
        EXPECT_TRUE(WIFEXITED(ended)) << window.said();
        EXPECT_TRUE(fs::is_empty(runtime)); // the next start is a window again
        // Nothing said that hand-over is off.
        EXPECT_EQ(window.said().find("cannot be handed"), std::string::npos) << window.said();
    }
}

// Started under nohup (SIGHUP ignored), the window stays after a SIGHUP:
// the kernel drops it, and the window goes on taking hand-overs; SIGTERM
// still stops it.
TEST_F(DesktopProgramOnDisplay, UnderNohupASighupDoesNotStopTheWindow)
{
    running_program window({"--ignore-signal=HUP", program.string(), "--prefs", (dir / "prefs").string()}, env, {},
                           "/usr/bin/env");
    ASSERT_GT(window.pid(), 0);
    ASSERT_TRUE(taking_hand_overs(dir / "prefs")) << window.said();
    ASSERT_TRUE(window.signal(SIGHUP));
    ASSERT_TRUE(kv::test_support::signal_taken(window.pid(), SIGHUP));
    EXPECT_EQ(answer_to_empty_hand_over(dir / "prefs"), 'k') << window.said();
    EXPECT_TRUE(still_running(window));
    ASSERT_TRUE(window.signal(SIGTERM));
    const int status = window.wait();
    ASSERT_TRUE(WIFEXITED(status)) << window.said();
    EXPECT_EQ(WEXITSTATUS(status), 130) << window.said();
}

// Started with SIGCHLD ignored (a starting program can leave it so, and
// exec keeps it), the window still hears how the opener ended: Help >
// Technical Support shows its page without the "Unable to Open the Page."
// alert, whether the window is started itself or by kelvane, which becomes
// the window. The opener (xdg-open) runs the desktop entry of the test's
// home for the page, which notes the opener's process and its ignored
// signals: SIGPIPE and SIGXFSZ, which the programs ignore for their own
// use, are not among them. Once the opener has ended and is gone, a later
// start hands the window a file it cannot take, and that file's alert is
// the first to show (alerts show in the order asked for).
TEST_F(DesktopProgramOnDisplay, StartedWithSigchldIgnoredTheHelpPageShowsWithoutAnAlert)
{
    x_windows x;
    ASSERT_TRUE(x.ok());
    const fs::path shown = dir / "shown";
    const std::map<std::string, std::string> e =
        help_page_shown_by("echo $PPID; grep '^SigIgn:' /proc/$PPID/status", shown);
    ASSERT_FALSE(e.empty()) << "xdg-mime gives no type for the README";
    std::ofstream(dir / "notes.jpg") << "not an image of ours";

    for (const window_start& r : window_starts()) {
        SCOPED_TRACE(r.what);
        fs::remove(shown);
        const fs::path prefs = dir / ("prefs_" + r.started.filename().string());
        running_program window({"--ignore-signal=CHLD", r.started.string(), "--prefs", prefs.string()}, e, {},
                               "/usr/bin/env");
        ASSERT_NO_FATAL_FAILURE(show_help_page(x, window, prefs, shown));
        std::ifstream noted(shown);
        std::string pid, ignored;
        std::getline(noted, pid);
        std::getline(noted, ignored);
        ASSERT_FALSE(pid.empty());
        ASSERT_EQ(ignored.rfind("SigIgn:", 0), 0u) << ignored;
        EXPECT_EQ(std::stoull(ignored.substr(7), nullptr, 16) & ((1ull << (SIGPIPE - 1)) | (1ull << (SIGXFSZ - 1))), 0u)
            << ignored;
        ASSERT_TRUE(kv::test_support::wait_until([&] { return !fs::exists("/proc/" + pid); }));

        running_program later({"--prefs", prefs.string(), "notes.jpg"}, env, dir.string());
        const int status = later.wait();
        ASSERT_TRUE(WIFEXITED(status)) << later.said();
        EXPECT_EQ(WEXITSTATUS(status), 0) << later.said();
        const char* const not_shown = "Unable to Open the Page.";
        const char* const unsupported = "Unsupported Image File Type";
        ASSERT_TRUE(kv::test_support::wait_until([&] { return x.titled(not_shown) || x.titled(unsupported); }))
            << window.said();
        EXPECT_FALSE(x.titled(not_shown));
        EXPECT_TRUE(x.titled(unsupported));

        ASSERT_TRUE(window.signal(SIGTERM));
        EXPECT_TRUE(WIFEXITED(window.wait())) << window.said();
        ASSERT_TRUE(x.gone("Kelvane"));
    }
}

// A program the window starts gets the descriptors the window was started
// with, and none that a library in it opened, before main() too: with a
// library preloaded whose initialiser opens a file without close-on-exec,
// the page's viewer that the opener runs from Help > Technical Support has
// the window's descriptor 9 and not that file. The same where kelvane
// becomes the window: there the library opened its file in kelvane, and
// the window comes to what kelvane came to.
TEST_F(DesktopProgramOnDisplay, TheHelpPagesViewerGetsOnlyTheDescriptorsTheWindowCameWith)
{
    x_windows x;
    ASSERT_TRUE(x.ok());
    const fs::path came = dir / "came", opened_at_load = dir / "opened-at-load", shown = dir / "shown";
    std::ofstream(came) << "x";
    // Each of the viewer's descriptors and the file it leads to.
    std::map<std::string, std::string> e =
        help_page_shown_by("for f in /proc/$$/fd/*; do echo \"${f##*/} $(readlink \"$f\")\"; done", shown);
    ASSERT_FALSE(e.empty()) << "xdg-mime gives no type for the README";
    e["ASAN_OPTIONS"] = asan_options_beside_a_preload();

    for (const window_start& r : window_starts()) {
        SCOPED_TRACE(r.what);
        fs::remove(shown);
        std::ofstream(opened_at_load).flush(); // empty
        const fs::path prefs = dir / ("prefs_" + r.started.filename().string());
        // Started with its descriptor 9 open on `came`, by a shell, the
        // library preloaded in it alone.
        running_program window({"-c", "exec /usr/bin/env \"$@\" 9<\"$0\"", came.string(), "LD_PRELOAD=" KV_OPEN_AT_LOAD,
                                "KV_OPEN_AT_LOAD=" + opened_at_load.string(), r.started.string(), "--prefs",
                                prefs.string()},
                               e, {}, "/bin/sh");
        ASSERT_NO_FATAL_FAILURE(show_help_page(x, window, prefs, shown));
        std::ifstream listed(shown);
        const std::string all((std::istreambuf_iterator<char>(listed)), std::istreambuf_iterator<char>());
        std::map<int, std::string> open_in_it;
        std::istringstream lines(all);
        for (std::string line; std::getline(lines, line);)
            open_in_it[std::atoi(line.c_str())] = line.substr(line.find(' ') + 1);
        EXPECT_EQ(open_in_it[9], came.string()) << all;
        for (const auto& [fd, target] : open_in_it)
            EXPECT_NE(target, opened_at_load.string()) << fd << "\n" << all;
        std::ifstream mark(opened_at_load);
        std::string number;
        EXPECT_TRUE(std::getline(mark, number) && !number.empty()) << "the library did not run";

        ASSERT_TRUE(window.signal(SIGTERM));
        EXPECT_TRUE(WIFEXITED(window.wait())) << window.said();
        ASSERT_TRUE(x.gone("Kelvane"));
    }
}

// Root started with another user's HOME (as `sudo -E` leaves it), or with
// XDG_CONFIG_HOME in their home, opens the window without the settings
// kept there: the toolkit module they name is not loaded, the font
// library neither reads their font folder nor writes its cache where they
// say, and standard error says once which folder was left out and why.
// The same holds when kelvane opens the window. Settings of the user's own
// load the module and put the cache where they say.
TEST_F(DesktopProgramOnDisplay, NoModuleNamedInAnotherUsersToolkitSettingsIsLoaded)
{
    const fs::path console = fs::path(KV_BUILD_ROOT) / "app/kelvane";
    const fs::path theirs = dir / "their_home";
    const fs::path own = dir / "own_home";
    const fs::path plain = dir / "plain_home";
    // A font the system has, for a font folder of the home's whose cache
    // the font library writes where the home's configuration says.
    fs::path font;
    for (const auto& e : fs::recursive_directory_iterator("/usr/share/fonts"))
        if (e.is_regular_file() && (e.path().extension() == ".ttf" || e.path().extension() == ".otf")) {
            font = e.path();
            break;
        }
    ASSERT_FALSE(font.empty()) << "no font in /usr/share/fonts";
    const auto cache_of = [&](const fs::path& home) { return dir / ("font_cache_of_" + home.filename().string()); };
    for (const fs::path& home : {theirs, own}) {
        fs::create_directories(home / ".config/gtk-3.0");
        std::ofstream(home / ".config/gtk-3.0/settings.ini") << "[Settings]\ngtk-modules=" KV_MARK_MODULE "\n";
        fs::create_directories(home / ".config/fontconfig");
        fs::create_directories(home / "fonts");
        fs::copy_file(font, home / "fonts" / font.filename());
        std::ofstream(home / ".config/fontconfig/fonts.conf")
            << "<?xml version=\"1.0\"?>\n<fontconfig>\n  <dir>" << (home / "fonts").string() << "</dir>\n  <cachedir>"
            << (cache_of(home) / "made/here").string() << "</cachedir>\n</fontconfig>\n";
    }
    fs::create_directories(plain);
    for (const fs::path& home : {own, plain})
        fs::permissions(home, fs::perms::owner_all, fs::perm_options::replace);
    const bool root = ::geteuid() == 0;
    if (root) {
        for (const auto& e : fs::recursive_directory_iterator(theirs))
            ASSERT_EQ(::lchown(e.path().c_str(), 65534, 65534), 0) << e.path();
        ASSERT_EQ(::lchown(theirs.c_str(), 65534, 65534), 0);
    }
    struct row {
        const char* what;
        fs::path exe;
        fs::path home;
        fs::path config;   // XDG_CONFIG_HOME; empty: not set
        fs::path left_out; // the folder named on standard error; empty: the module loads
    };
    const row rows[] = {
        {"HOME at another user's home", program, theirs, {}, theirs},
        {"XDG_CONFIG_HOME in another user's home", program, plain, theirs / ".config", theirs / ".config"},
        {"kelvane opening the window with HOME at another user's home", console, theirs, {}, theirs},
        {"the user's own settings", program, own, {}, {}},
    };
    x_windows x;
    ASSERT_TRUE(x.ok());
    kv::test_support::table_rows tally("they need root to give a home to another user");
    for (size_t i = 0; i < std::size(rows); ++i) {
        const row& r = rows[i];
        SCOPED_TRACE(r.what);
        if (!tally.runs(r.left_out.empty() || root))
            continue;
        const fs::path mark = dir / ("mark_" + std::to_string(i));
        std::map<std::string, std::string> e = env;
        e["HOME"] = r.home.string();
        e["XDG_CONFIG_HOME"] = r.config.string(); // empty: as not set
        e["KV_MARK_FILE"] = mark.string();
        running_program window({"--prefs", (dir / "prefs").string()}, e, {}, r.exe);
        ASSERT_GT(window.pid(), 0);
        // The toolkit loads the modules of its settings, and the font
        // library reads its configuration and writes its caches, before
        // the window shows.
        EXPECT_NE(x.wait_for("Kelvane"), 0u) << window.said();
        if (r.left_out.empty()) {
            EXPECT_TRUE(kv::test_support::wait_for_file(mark.string())) << "the module was not loaded";
            EXPECT_TRUE(fs::exists(cache_of(r.home) / "made/here")) << "the font library did not read the settings";
        } else {
            EXPECT_FALSE(fs::exists(mark)) << "the module was loaded";
            EXPECT_FALSE(fs::exists(cache_of(theirs))) << "the font library wrote where another user said";
        }
        ASSERT_TRUE(window.signal(SIGTERM));
        window.wait();
        ASSERT_TRUE(x.gone("Kelvane"));
        std::vector<std::string> lines;
        std::istringstream said(window.said());
        for (std::string line; std::getline(said, line);)
            if (line.find(" is not used: ") != std::string::npos)
                lines.push_back(line);
        if (r.left_out.empty()) {
            EXPECT_TRUE(lines.empty()) << window.said();
            continue;
        }
        ASSERT_EQ(lines.size(), 1u) << window.said();
        // Said by the program started, kelvane where it opens the window.
        const std::string program = r.exe == console ? "kelvane" : "kelvane-desktop";
        EXPECT_EQ(lines[0].rfind(program + ": " + r.left_out.string() + " is not used: the folder " +
                                     r.left_out.string() + " is owned by another user",
                                 0),
                  0u)
            << lines[0];
    }
}

// Where the window's socket cannot be made (a folder in its place), each
// start is a window of its own and converts its files, and says once on
// standard error (and in its log) why files opened later do not go to it.
TEST_F(DesktopProgramOnDisplay, WhereNoSocketCanBeMadeEachStartIsAWindowAndSaysWhyOnce)
{
    const fs::path prefs = dir / "prefs";
    fs::create_directory(socket(prefs));
    const std::string why = "Files cannot be handed to this window (the socket " + socket(prefs).string() +
                            " cannot be made: Address already in use), so files opened later open windows of their "
                            "own instead of going to this one.";
    std::vector<std::unique_ptr<running_program>> windows;
    for (const char* name : {"A.RAF", "B.RAF"}) {
        SCOPED_TRACE(name);
        const fs::path input = raf("photos", name);
        windows.push_back(std::make_unique<running_program>(
            std::vector<std::string>{"--prefs", prefs.string(), input.string()}, env));
        running_program& window = *windows.back();
        EXPECT_TRUE(window.wait_for_output(why)) << window.said();
        EXPECT_TRUE(appears(fs::path(input).replace_extension(".dng"))) << window.said();
        EXPECT_TRUE(still_running(window)) << window.said();
    }
    for (const auto& window : windows) {
        ASSERT_TRUE(window->signal(SIGTERM));
        window->wait();
        const std::string& said = window->said();
        EXPECT_EQ(said.find(why), said.rfind(why)) << said;
    }
    EXPECT_EQ(names_in(runtime), (std::vector<std::string>{socket(prefs).filename().string()}));
}

// A window that is closing takes nothing handed over: the program started
// meanwhile waits until it has ended (its running step first), then is the
// window itself and converts the file.
TEST_F(DesktopProgramOnDisplay, FilesHandedOverWhileTheWindowClosesOpenInTheNextWindow)
{
    const fs::path prefs = dir / "prefs";
    const fs::path first = raf("photos", "X.RAF");
    const fs::path late = raf("photos", "late.RAF");
    const fs::path resume = dir / "resume";
    const std::unique_ptr<running_program> started = window_with_a_waiting_save(prefs, first, resume);
    running_program& window = *started;
    // The window starts to close; its step waits. Once it answers "closing"
    // (not "taken"), the late program starts.
    ASSERT_TRUE(window.signal(SIGTERM));
    char answer = 0;
    for (int i = 0; i < 6000 && (answer = answer_to_empty_hand_over(prefs)) != 'n'; ++i)
        ::usleep(10000);
    ASSERT_EQ(answer, 'n');

    running_program next({"--prefs", prefs.string(), late.string()}, env);
    std::ofstream(resume) << "go";
    const int ended = window.wait();
    ASSERT_TRUE(WIFEXITED(ended)) << window.said();
    EXPECT_EQ(WEXITSTATUS(ended), 130);
    EXPECT_TRUE(fs::exists(dir / "photos/X.dng"));

    EXPECT_TRUE(appears(dir / "photos/late.dng")) << next.said();
    EXPECT_TRUE(still_running(next)) << next.said();
    ASSERT_TRUE(next.signal(SIGTERM));
    const int next_ended = next.wait();
    EXPECT_TRUE(WIFEXITED(next_ended)) << next.said();
}

// Nothing a window does or does not do makes a later start hang: a client
// that connects and stays silent holds up no hand-over, and a start that
// finds the window stopped gives up and says so (its alert then waits for
// the user: a stop signal ends it); the window, going on, does not take in
// what that start gave up on.
TEST_F(DesktopProgramOnDisplay, HandOversNeverHang)
{
    const fs::path prefs = dir / "prefs";
    running_program window({"--prefs", prefs.string()}, env);
    ASSERT_TRUE(taking_hand_overs(prefs)) << window.said();

    const int silent = connect_to(prefs);
    ASSERT_GE(silent, 0);
    const fs::path after_silent = raf("photos", "A.RAF");
    {
        running_program later({"--prefs", prefs.string(), after_silent.string()}, env);
        const int status = later.wait();
        ASSERT_TRUE(WIFEXITED(status)) << later.said();
        EXPECT_EQ(WEXITSTATUS(status), 0) << later.said();
    }
    ::close(silent);
    EXPECT_TRUE(appears(dir / "photos/A.dng")) << window.said();

    ASSERT_TRUE(window.signal(SIGSTOP));
    const fs::path while_stopped = raf("photos", "B.RAF");
    {
        running_program later({"--prefs", prefs.string(), while_stopped.string()}, env);
        ASSERT_TRUE(later.wait_for_output(no_answer_line)); // the test's own limit ends a hang
        // The window goes on first: stopped at any moment, it may hold the
        // display (GTK grabs the X server for a moment now and then), and
        // the start's alert would wait for the display.
        ASSERT_TRUE(window.signal(SIGCONT));
        ASSERT_TRUE(later.signal(SIGTERM));
        const int status = later.wait();
        ASSERT_TRUE(WIFEXITED(status)) << later.said();
        EXPECT_EQ(WEXITSTATUS(status), 130) << later.said();
    }
    const fs::path after = raf("photos", "C.RAF");
    {
        running_program later({"--prefs", prefs.string(), after.string()}, env);
        const int status = later.wait();
        ASSERT_TRUE(WIFEXITED(status)) << later.said();
        EXPECT_EQ(WEXITSTATUS(status), 0) << later.said();
    }
    // Jobs run in order: once C is converted, B would have been too.
    EXPECT_TRUE(appears(dir / "photos/C.dng")) << window.said();
    EXPECT_FALSE(fs::exists(dir / "photos/B.dng"));
    ASSERT_TRUE(window.signal(SIGTERM));
    window.wait();
}

// A start on other preferences is a window of its own, on those
// preferences, and converts its file there; one on the same preferences
// hands over as before.
TEST_F(DesktopProgramOnDisplay, OnlyAWindowOnTheSamePreferencesIsHandedFiles)
{
    running_program window({"--prefs", (dir / "prefs").string()}, env);
    ASSERT_TRUE(taking_hand_overs(dir / "prefs")) << window.said();
    const fs::path input = raf("photos", "X.RAF");
    running_program other({"--prefs", (dir / "other-prefs").string(), input.string()}, env);
    ASSERT_TRUE(taking_hand_overs(dir / "other-prefs")) << other.said();
    EXPECT_TRUE(appears(dir / "photos/X.dng")) << other.said();
    EXPECT_TRUE(still_running(other));
    EXPECT_TRUE(fs::exists(dir / "other-prefs")); // the store it was given, written

    running_program same({"--prefs", (dir / "other-prefs").string(), input.string()}, env);
    const int status = same.wait();
    ASSERT_TRUE(WIFEXITED(status)) << same.said();
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(appears(dir / "photos/X-2.dng")) << other.said();

    for (running_program* p : {&window, &other}) {
        ASSERT_TRUE(p->signal(SIGTERM));
        p->wait();
    }
}

// Files handed over while the quit question is up wait for its answer: No
// queues and converts them (the sender hears "taken"); Yes ends the window
// and the sender, told "closing", becomes the next window and converts them.
// A hand-over is never taken and then dropped.
TEST_F(DesktopProgramOnDisplay, FilesHandedOverWhileTheQuitQuestionIsUpWaitForItsAnswer)
{
    x_windows x;
    ASSERT_TRUE(x.ok());
    struct row {
        const char* answer;
        long key;          // on the question
        char told;         // what a sender hears once it is answered
        int window_status; // -1: the window goes on
    };
    const row rows[] = {{"No", WXK_ESCAPE, 'k', -1}, {"Yes", WXK_RETURN, 'n', 0}};
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.answer);
        const std::string folder = "photos" + std::to_string(++n);
        const fs::path prefs = dir / ("prefs" + std::to_string(n));
        const fs::path direct = raf(folder, "direct.RAF");
        const fs::path late = raf(folder, "late.RAF");
        const fs::path resume = dir / ("resume" + std::to_string(n));
        Window question = 0;
        const std::unique_ptr<running_program> started =
            window_asking_to_quit(x, prefs, raf(folder, "X.RAF"), resume, &question);
        running_program& window = *started;
        ASSERT_NE(question, 0u) << window.said();
        wxUIActionSimulator keys;

        // A sender of our own hears "wait", and the real program waits.
        const int fd = held_sender(prefs, direct.string() + '\0');
        ASSERT_GE(fd, 0) << window.said();
        char answer = 0;
        const std::unique_ptr<running_program> held = held_starter({"--prefs", prefs.string(), late.string()});
        running_program& later = *held;
        ASSERT_NE(later.said().find(waiting_line), std::string::npos) << later.said();

        x.focus(question);
        keys.Char(static_cast<int>(r.key));
        // Past the "wait"s the window repeats while the question is up.
        do
            ASSERT_EQ(::recv(fd, &answer, 1, 0), 1);
        while (answer == 'w');
        ::close(fd);
        EXPECT_EQ(answer, r.told);
        std::ofstream(resume) << "go";
        if (r.window_status < 0) {
            const int status = later.wait();
            ASSERT_TRUE(WIFEXITED(status)) << later.said();
            EXPECT_EQ(WEXITSTATUS(status), 0) << later.said();
            EXPECT_TRUE(appears(dir / folder / "direct.dng")) << window.said();
            EXPECT_TRUE(appears(dir / folder / "late.dng")) << window.said();
            EXPECT_TRUE(still_running(window));
            ASSERT_TRUE(window.signal(SIGTERM));
            window.wait();
        } else {
            const int ended = window.wait();
            ASSERT_TRUE(WIFEXITED(ended)) << window.said();
            EXPECT_EQ(WEXITSTATUS(ended), r.window_status) << window.said();
            // The starter is the next window and converts its file.
            EXPECT_TRUE(appears(dir / folder / "late.dng")) << later.said();
            EXPECT_TRUE(still_running(later)) << later.said();
            EXPECT_FALSE(fs::exists(dir / folder / "direct.dng"));
            ASSERT_TRUE(later.signal(SIGTERM));
            later.wait();
        }
    }
}

// While the quit question is up the window tells a held starter every
// second or so that it is still there. A window that stops (SIGSTOP) falls
// silent: its held starter says the window did not answer, in its alert
// too, and ends with 1 after OK, and the window, going on, does not take in
// what that starter gave up on.
TEST_F(DesktopProgramOnDisplay, AHeldStarterGivesUpOnAWindowThatFallsSilent)
{
    x_windows x;
    ASSERT_TRUE(x.ok());
    const fs::path prefs = dir / "prefs";
    const fs::path late = raf("photos", "late.RAF");
    const fs::path after = raf("photos", "after.RAF");
    const fs::path resume = dir / "resume";
    Window question = 0;
    const std::unique_ptr<running_program> started =
        window_asking_to_quit(x, prefs, raf("photos", "X.RAF"), resume, &question);
    running_program& window = *started;
    ASSERT_NE(question, 0u) << window.said();
    wxUIActionSimulator keys;

    // A sender of our own is held: it hears "wait", then hears it again.
    const int fd = held_sender(prefs);
    ASSERT_GE(fd, 0) << window.said();
    char again = 0;
    ASSERT_EQ(::recv(fd, &again, 1, 0), 1);
    EXPECT_EQ(again, 'w');

    // The starter is held, then the window stops: from then on it says
    // nothing at all, and the starter gives up at its limit.
    const std::unique_ptr<running_program> held = held_starter({"--prefs", prefs.string(), late.string()});
    running_program& starter = *held;
    ASSERT_NE(starter.said().find(waiting_line), std::string::npos) << starter.said();
    ASSERT_TRUE(window.signal(SIGSTOP));
    ASSERT_TRUE(stopped(window));
    ASSERT_TRUE(starter.wait_for_output(no_answer_line)); // the test's own limit ends a hang
    // The window goes on before the starter's alert is looked for: stopped
    // at any moment, it may hold the display (GTK grabs the X server for a
    // moment now and then).
    ASSERT_TRUE(window.signal(SIGCONT));
    const Window alert = x.wait_for("Files Not Opened");
    ASSERT_NE(alert, 0u) << starter.said();
    EXPECT_EQ(exit_status_after_answering(x, alert, starter, 0), 1) << starter.said();

    // Going on, the window is answered No; it keeps its work and takes in
    // a later start's file, but not the one given up on.
    ::close(fd);
    x.focus(question);
    keys.Char(WXK_ESCAPE);
    ASSERT_TRUE(x.gone("Processing jobs remain in queue."));
    {
        std::string said;
        const int later_status = hand_over_to_window({"--prefs", prefs.string(), after.string()}, &said);
        ASSERT_TRUE(WIFEXITED(later_status)) << said;
        EXPECT_EQ(WEXITSTATUS(later_status), 0) << said;
    }
    std::ofstream(resume) << "go";
    // Jobs run in order: once "after" is converted, "late" would have been too.
    EXPECT_TRUE(appears(dir / "photos/after.dng")) << window.said();
    EXPECT_FALSE(fs::exists(dir / "photos/late.dng"));
    EXPECT_TRUE(still_running(window));
    ASSERT_TRUE(window.signal(SIGTERM));
    window.wait();
}

// A start while the window is still starting (its main loop held before it
// begins, as a loaded machine may hold it for seconds) is kept by the
// window: the starter says so on standard error and waits. Once the window
// is up, its own files are queued first, then the starter's, each converted
// once, in that order (their sequence numbers), and the starter ends with 0.
TEST_F(DesktopProgramOnDisplay, FilesHandedOverWhileTheWindowStartsAreTakenOnceItIsUp)
{
    const fs::path prefs = dir / "prefs";
    const fs::path hold = dir / "hold";
    fs::create_directories(hold);
    std::ofstream(prefs) << "fileNameOptions_part2=s:_Sequence Number\n";
    std::vector<std::string> window_args = {"--prefs", prefs.string()};
    std::vector<std::string> starter_args = {"--prefs", prefs.string()};
    std::vector<std::string> expected;
    int number = 0;
    for (const char* name : {"Q1", "Q2", "Q3", "Q4", "H1", "H2"}) {
        (name[0] == 'Q' ? window_args : starter_args).push_back(raf("photos", std::string(name) + ".RAF").string());
        expected.push_back(std::string(name) + ".RAF");
        expected.push_back(std::string(name) + "_0" + std::to_string(++number) + ".dng");
    }
    std::sort(expected.begin(), expected.end());
    std::map<std::string, std::string> e = env;
    e.merge(main_loop_held(hold));
    running_program window(window_args, e);
    ASSERT_TRUE(kv::test_support::wait_for_file((hold / "held").string())) << window.said();

    running_program starter(starter_args, env);
    // Or its end, where the window let it go unanswered.
    const bool told = starter.wait_for_output(starting_line);
    std::ofstream(hold / "go") << "";
    EXPECT_TRUE(told) << starter.said();
    const int status = starter.wait();
    ASSERT_TRUE(WIFEXITED(status)) << starter.said();
    ASSERT_EQ(WEXITSTATUS(status), 0) << starter.said();

    for (const std::string& name : expected)
        EXPECT_TRUE(appears(dir / "photos" / name)) << name << "\n" << window.said();
    ASSERT_TRUE(window.signal(SIGTERM));
    const int ended = window.wait();
    EXPECT_TRUE(WIFEXITED(ended)) << window.said();
    EXPECT_EQ(names_in(dir / "photos"), expected);
    EXPECT_EQ(names_in(runtime), std::vector<std::string>{});
}

// A start while the window's toolkit is still opening the display (a
// loaded machine's X server can take seconds to answer it; here it is
// stopped): the window serves from the moment it listens, so the starter
// hears at once that the window is starting, says so, and waits past its
// answer limit (6 s) for as long as the window keeps saying so. Once the
// display answers and the window is up, its own file is converted first,
// then the starter's, then a hand-over that came later, each once, and the
// starter ends with 0.
TEST_F(DesktopProgramOnDisplay, FilesHandedOverBeforeTheToolkitIsUpAreTakenOnceItIsUp)
{
    own_x_server own;
    const std::string display = own.server.display;
    if (display.empty())
        GTEST_SKIP() << own.server.reason;
    // Stopped, the server answers nobody: the window's toolkit waits for it
    // as it opens the display. It goes on however the test ends.
    struct going_on_at_the_end {
        int pid;
        ~going_on_at_the_end() { ::kill(pid, SIGCONT); }
    } server_goes_on{own.server.pid};
    ASSERT_EQ(::kill(own.server.pid, SIGSTOP), 0);
    const fs::path prefs = dir / "prefs";
    std::ofstream(prefs) << "fileNameOptions_part2=s:_Sequence Number\n";
    std::map<std::string, std::string> e = env;
    e["DISPLAY"] = display;
    running_program window({"--prefs", prefs.string(), raf("photos", "Q1.RAF").string()}, e);
    ASSERT_TRUE(kv::test_support::wait_for_file(socket(prefs, display).string())) << window.said();

    running_program starter({"--prefs", prefs.string(), raf("photos", "H1.RAF").string()}, e);
    ASSERT_EQ(starter.wait_for_one_of({starting_line, no_answer_line}), 0) << starter.said();
    // A hand-over of our own hears "starting" for longer than the starter's
    // answer limit; the starter waits on.
    std::string said;
    const int fd = hand_over_hearing(prefs, display, raf("photos", "H2.RAF"), 's', 8, &said);
    ASSERT_GE(fd, 0) << "the window said " << said << "\n" << window.said();
    EXPECT_TRUE(still_running(starter)) << starter.said();
    ASSERT_EQ(::kill(own.server.pid, SIGCONT), 0);
    EXPECT_EQ(word_past_starting(fd), 'k') << window.said();
    ::close(fd);
    const int status = starter.wait();
    ASSERT_TRUE(WIFEXITED(status)) << starter.said();
    EXPECT_EQ(WEXITSTATUS(status), 0) << starter.said();
    EXPECT_EQ(starter.said(), starting_line);

    std::vector<std::string> expected = {"Q1.RAF", "Q1_01.dng", "H1.RAF", "H1_02.dng", "H2.RAF", "H2_03.dng"};
    for (const std::string& name : expected)
        EXPECT_TRUE(appears(dir / "photos" / name)) << name << "\n" << window.said();
    ASSERT_TRUE(window.signal(SIGTERM));
    window.wait();
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir / "photos"), expected);
}

// A start while the window is up but its main thread is busy elsewhere for
// longer than the window's limit for a hand-over (3 s) and the starter's
// answer limit (6 s): the window's serving thread tells the starter it is
// there every second or so, and the starter, saying nothing, waits. Once
// the main thread is free it takes the files in: the starter ends with 0,
// and its file and one handed over meanwhile are converted.
TEST_F(DesktopProgramOnDisplay, FilesHandedOverWhileTheWindowIsBusyAreTakenOnceItIsFree)
{
    const fs::path prefs = dir / "prefs";
    const fs::path hold = dir / "hold";
    fs::create_directories(hold);
    std::map<std::string, std::string> e = env;
    e.merge(idle_call_held(hold));
    running_program window({"--prefs", prefs.string()}, e);
    ASSERT_TRUE(taking_hand_overs(prefs)) << window.said();
    // At rest, nothing posted to it: the next idle call it asks for is the
    // starter's hand-over's.
    ASSERT_TRUE(kv::test_support::wait_until([&] { return main_loop_at_rest(window.pid()); }));
    std::ofstream(hold / "arm") << "";
    running_program starter({"--prefs", prefs.string(), raf("photos", "H1.RAF").string()}, env);
    ASSERT_TRUE(kv::test_support::wait_for_file((hold / "held").string())) << window.said();

    std::string said;
    const int fd = hand_over_hearing(prefs, {}, raf("photos", "H2.RAF"), 'b', 8, &said);
    ASSERT_GE(fd, 0) << "the window said " << said << "\n" << window.said();
    EXPECT_TRUE(still_running(starter)) << starter.said();
    std::ofstream(hold / "go") << "";
    EXPECT_EQ(word_past_starting(fd), 'k') << window.said();
    ::close(fd);
    const int status = starter.wait();
    ASSERT_TRUE(WIFEXITED(status)) << starter.said();
    EXPECT_EQ(WEXITSTATUS(status), 0) << starter.said();
    EXPECT_EQ(starter.said(), "");
    EXPECT_TRUE(appears(dir / "photos/H1.dng")) << window.said();
    EXPECT_TRUE(appears(dir / "photos/H2.dng")) << window.said();
    ASSERT_TRUE(window.signal(SIGTERM));
    window.wait();
}

// A start waiting on the window, still starting or asking whether to quit,
// ends with 130 on a stop signal, without an alert, and the window takes
// nothing of it: once the window is up, or answered No, a later start's file
// is converted and the stopped starts' never (jobs run in order).
TEST_F(DesktopProgramOnDisplay, AStartWaitingOnTheWindowEndsWith130OnAStopSignal)
{
    x_windows x;
    ASSERT_TRUE(x.ok());
    enum class waits_on { starting, asking };
    for (const waits_on kind : {waits_on::starting, waits_on::asking}) {
        SCOPED_TRACE(kind == waits_on::starting ? "a starting window" : "a window asking whether to quit");
        const std::string folder = kind == waits_on::starting ? "starting" : "asking";
        const fs::path prefs = dir / (folder + "_prefs");
        const fs::path hold = dir / (folder + "_hold");
        const fs::path resume = dir / (folder + "_resume");
        std::unique_ptr<running_program> started;
        Window question = 0;
        if (kind == waits_on::starting) {
            fs::create_directories(hold);
            std::map<std::string, std::string> e = env;
            e.merge(main_loop_held(hold));
            started = std::make_unique<running_program>(std::vector<std::string>{"--prefs", prefs.string()}, e);
            ASSERT_TRUE(kv::test_support::wait_for_file((hold / "held").string())) << started->said();
        } else {
            started = window_asking_to_quit(x, prefs, raf(folder, "X.RAF"), resume, &question);
            ASSERT_NE(question, 0u) << started->said();
        }
        running_program& window = *started;

        std::vector<std::string> stopped;
        for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
            SCOPED_TRACE(strsignal(sig));
            stopped.push_back("stopped" + std::to_string(sig));
            const std::vector<std::string> args = {"--prefs", prefs.string(),
                                                   raf(folder, stopped.back() + ".RAF").string()};
            std::unique_ptr<running_program> waiting;
            if (kind == waits_on::starting) {
                waiting = std::make_unique<running_program>(args, env);
                ASSERT_EQ(waiting->wait_for_one_of({starting_line, no_answer_line}), 0) << waiting->said();
            } else {
                waiting = held_starter(args);
                ASSERT_NE(waiting->said().find(waiting_line), std::string::npos) << waiting->said();
            }
            ASSERT_TRUE(waiting->signal(sig));
            const int status = waiting->wait();
            ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << "\n"
                                           << waiting->said();
            EXPECT_EQ(WEXITSTATUS(status), 130) << waiting->said();
            EXPECT_EQ(waiting->said().find(no_answer_line), std::string::npos) << waiting->said();
        }
        EXPECT_EQ(x.titled("Files Not Opened"), 0u);

        // The window goes on.
        if (kind == waits_on::starting) {
            std::ofstream(hold / "go") << "";
        } else {
            x.focus(question);
            wxUIActionSimulator().Char(WXK_ESCAPE);
            ASSERT_TRUE(x.gone("Processing jobs remain in queue."));
            std::ofstream(resume) << "go";
        }
        std::string said;
        const int later_status =
            hand_over_to_window({"--prefs", prefs.string(), raf(folder, "after.RAF").string()}, &said);
        ASSERT_TRUE(WIFEXITED(later_status)) << said;
        EXPECT_EQ(WEXITSTATUS(later_status), 0) << said;
        // Jobs run in order: once "after" is converted, the stopped starts'
        // files would have been too.
        EXPECT_TRUE(appears(dir / folder / "after.dng")) << window.said();
        for (const std::string& name : stopped)
            EXPECT_FALSE(fs::exists(dir / folder / (name + ".dng"))) << name;
        ASSERT_TRUE(window.signal(SIGTERM));
        window.wait();
    }
}

// A start that gives up on the window (stopped while it starts, it falls
// silent) says so on standard error and, for a user who started it from a
// file manager, in an alert: OK ends it with 1, a stop signal with 130. The
// window, going on, takes in a later start's file but none given up on.
TEST_F(DesktopProgramOnDisplay, AStartThatGivesUpOnTheWindowSaysSoInAnAlert)
{
    x_windows x;
    ASSERT_TRUE(x.ok());
    const fs::path prefs = dir / "prefs";
    const fs::path hold = dir / "hold";
    fs::create_directories(hold);
    std::map<std::string, std::string> e = env;
    e.merge(main_loop_held(hold));
    running_program window({"--prefs", prefs.string()}, e);
    ASSERT_TRUE(kv::test_support::wait_for_file((hold / "held").string())) << window.said();
    // Held there, it holds nothing of the display's when it stops.
    ASSERT_TRUE(window.signal(SIGSTOP));
    ASSERT_TRUE(stopped(window));

    struct row {
        int sig; // 0: OK is pressed
        int status;
    };
    const row rows[] = {{0, 1}, {SIGTERM, 130}, {SIGHUP, 130}};
    std::vector<std::string> given_up;
    for (const row& r : rows) {
        SCOPED_TRACE(r.sig ? strsignal(r.sig) : "OK");
        given_up.push_back("given_up" + std::to_string(given_up.size() + 1));
        running_program starter({"--prefs", prefs.string(), raf("photos", given_up.back() + ".RAF").string()}, env);
        Window alert = 0;
        ASSERT_TRUE(kv::test_support::wait_until(
            [&] { return (alert = x.titled("Files Not Opened")) != 0 || ended_unreaped(starter); }));
        ASSERT_NE(alert, 0u) << "ended without an alert\n" << starter.said();
        EXPECT_EQ(exit_status_after_answering(x, alert, starter, r.sig), r.status) << starter.said();
        EXPECT_EQ(starter.said(), no_answer_line);
        EXPECT_TRUE(x.gone("Files Not Opened"));
    }

    ASSERT_TRUE(window.signal(SIGCONT));
    std::ofstream(hold / "go") << "";
    const fs::path after = raf("photos", "after.RAF");
    std::string said;
    const int later_status = hand_over_to_window({"--prefs", prefs.string(), after.string()}, &said);
    ASSERT_TRUE(WIFEXITED(later_status)) << said;
    EXPECT_EQ(WEXITSTATUS(later_status), 0) << said;
    // Jobs run in order: once "after" is converted, those given up on would
    // have been too.
    EXPECT_TRUE(appears(dir / "photos/after.dng")) << window.said();
    for (const std::string& name : given_up)
        EXPECT_FALSE(fs::exists(dir / "photos" / (name + ".dng"))) << name;
    ASSERT_TRUE(window.signal(SIGTERM));
    window.wait();
    EXPECT_EQ(names_in(runtime), std::vector<std::string>{});
}

// When threads cannot start at launch (the workers', the stop-signal
// listener's, the server's of later starts, or any), the fatal alert shows
// and standard error says the same. A stop signal ends it and the program as
// interrupted (130); OK ends the program with 1. Either way the socket goes,
// so the next start is a window again.
TEST_F(DesktopProgramOnDisplay, ThreadsThatCannotStartShowTheFatalAlertWhichStopSignalsEnd)
{
    x_windows x;
    ASSERT_TRUE(x.ok());
    struct row {
        const char* maker; // whose threads fail (see threads_fail)
        int sig;           // 0: OK is pressed
        int status;
    };
    const row rows[] = {{nullptr, SIGTERM, 130},
                        {nullptr, SIGINT, 130},
                        {nullptr, SIGHUP, 130},
                        {nullptr, 0, 1},
                        {"stop_signal_listener", SIGTERM, 130},
                        {"stop_signal_listener", 0, 1},
                        {"instance_channel", SIGINT, 130},
                        {"instance_channel", 0, 1},
                        {"", SIGHUP, 130},
                        {"", 0, 1}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.maker ? r.maker : "the workers") + ", " + (r.sig ? strsignal(r.sig) : "OK"));
        std::map<std::string, std::string> e = env;
        e.merge(threads_fail(r.maker));
        const fs::path prefs = dir / "prefs";
        running_program p({"--prefs", prefs.string()}, e);
        ASSERT_GT(p.pid(), 0);
        const Window alert = x.wait_for("Fatal Error");
        ASSERT_NE(alert, 0u) << p.said();
        EXPECT_EQ(exit_status_after_answering(x, alert, p, r.sig), r.status) << p.said();
        EXPECT_NE(p.said().find(std::string("kelvane-desktop: ") + fatal_line + "\n"), std::string::npos) << p.said();
        EXPECT_FALSE(fs::exists(socket(prefs)));
    }
}

// A process as /proc shows it, told from a later one given the same id by
// the time it started.
struct process_seen {
    pid_t pid = -1;
    pid_t parent = -1;
    char state = 0;
    unsigned long long started = 0;
    std::string name;
};

std::optional<process_seen> look_at(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return std::nullopt;
    // The name may hold spaces and parentheses: it ends at the last one.
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return std::nullopt;
    process_seen p;
    p.pid = pid;
    p.name = line.substr(open + 1, close - open - 1);
    std::istringstream fields(line.substr(close + 1));
    fields >> p.state >> p.parent;
    std::string unused;
    for (int i = 0; i < 17; ++i) // the process group … the interval timer
        fields >> unused;
    fields >> p.started;
    if (!fields)
        return std::nullopt;
    return p;
}

// Every process under `pid` (its children, theirs, …) as they are now.
std::vector<process_seen> processes_under(pid_t pid)
{
    std::vector<process_seen> all;
    std::error_code error;
    for (const auto& e : fs::directory_iterator("/proc", error)) {
        const std::string name = e.path().filename().string();
        if (std::all_of(name.begin(), name.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
            if (const std::optional<process_seen> p = look_at(std::stoi(name)))
                all.push_back(*p);
    }
    std::vector<process_seen> under;
    std::set<pid_t> parents{pid};
    for (bool more = true; more;) {
        more = false;
        for (const process_seen& p : all)
            if (parents.count(p.parent) && parents.insert(p.pid).second) {
                under.push_back(p);
                more = true;
            }
    }
    return under;
}

// Gone, or a zombie (ended; whoever took it in has not reaped it yet), or
// its id is another process's by now.
bool has_ended(const process_seen& p)
{
    const std::optional<process_seen> now = look_at(p.pid);
    return !now || now->started != p.started || now->state == 'Z' || now->state == 'X';
}

// Set in the test program run again by the test below: it is the window test
// that is ended.
constexpr const char* to_be_ended = "KV_TEST_TO_BE_ENDED";

// A window test that crashes, is killed, aborts or ends takes with it what it
// started: its X server, a window manager and the window (its save paused
// for good, which a lost display does not end). The test runs itself again
// (the test program with a filter naming it) as that window test, which
// starts them, says so and waits to be ended; every process under it must
// end then, the display free for the next run.
TEST_F(DesktopProgramOnDisplay, WhatAWindowTestStartedEndsWithItHoweverItEnds)
{
    if (std::getenv(to_be_ended)) {
        // Its report is not handed on to what it starts.
        ::fcntl(3, F_SETFD, FD_CLOEXEC);
        // Its crash leaves no core behind.
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        // Its X server is the session's (started by SetUp).
        const kv::desktop::testing::window_manager manager =
            kv::desktop::testing::start_window_manager(std::getenv("DISPLAY"));
        ASSERT_GT(manager.pid, 0) << manager.reason;
        std::map<std::string, std::string> e = env;
        e["KELVANE_TEST_PAUSE_SAVE"] = "writing";
        running_program window({"--prefs", (dir / "prefs").string(), raf("photos", "X.RAF").string()}, e);
        ASSERT_TRUE(window.wait_for_output("kelvane-test: save paused at ")) << window.said();
        ASSERT_EQ(::write(3, "r", 1), 1);
        // Until the test that ran it closes its end, or ends this process.
        for (char c; ::read(STDIN_FILENO, &c, 1) > 0;) { }
        return;
    }
    if (::access("/usr/bin/openbox", X_OK) != 0)
        GTEST_SKIP() << "openbox is not installed (package openbox)";
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    const fs::path self = fs::read_symlink("/proc/self/exe");
    struct row {
        int sig; // 0: the test ends by itself
        const char* how;
    };
    const row rows[] = {{SIGSEGV, "crashed"}, {SIGKILL, "killed"}, {SIGABRT, "aborted"}, {0, "ended"}};
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.how);
        // What the test run again writes (its temporary folders, its output)
        // lies in a folder of this test's.
        const fs::path own = dir / ("ended_" + std::to_string(++n));
        fs::create_directories(own / "tmp");
        fs::permissions(own, fs::perms::owner_all, fs::perm_options::replace);
        const fs::path log = own / "output";
        const int output = ::open(log.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(output, 0);
        int ready[2], hold[2];
        ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
        std::vector<std::string> vars =
            kv::desktop::testing::environment_with({{"TMPDIR", (own / "tmp").string()}, {to_be_ended, "1"}});
        // It runs this test alone, whatever this run was told to do.
        vars.erase(
            std::remove_if(vars.begin(), vars.end(), [](const std::string& v) { return v.rfind("GTEST_", 0) == 0; }),
            vars.end());
        kv::test_support::tied_start start;
        start.argv = {self.string(), filter};
        start.environment = vars;
        start.descriptors = {{STDIN_FILENO, hold[0]}, {STDOUT_FILENO, output}, {STDERR_FILENO, output}, {3, ready[1]}};
        start.folder = own.string();
        start.default_signals = {SIGSEGV, SIGABRT};
        const pid_t test = kv::test_support::start_tied(start);
        for (int fd : {output, ready[1], hold[0]})
            ::close(fd);
        ASSERT_GT(test, 0) << std::strerror(errno);
        const auto said = [&log] {
            std::ifstream in(log);
            return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        };
        // Its X server, manager and window are up (the bound only ends a
        // broken setup).
        pollfd p{ready[0], POLLIN, 0};
        char up = 0;
        const bool started = ::poll(&p, 1, 180000) == 1 && ::read(ready[0], &up, 1) == 1;
        ::close(ready[0]);
        const std::vector<process_seen> under = processes_under(test);
        if (r.sig || !started)
            ::kill(test, started ? r.sig : SIGKILL);
        ::close(hold[1]);
        int status = 0;
        kv::test_support::wait_for_end(test, &status, "the window test run again");
        ASSERT_TRUE(started) << said();
        std::set<std::string> names;
        for (const process_seen& s : under)
            names.insert(s.name);
        for (const char* name : {"Xvfb", "openbox", "kelvane-desktop"})
            EXPECT_TRUE(names.count(name)) << name << " was not started\n" << said();
        if (!r.sig) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said();
        }

        const bool all_ended = kv::test_support::wait_until([&] {
            return std::all_of(under.begin(), under.end(), [](const process_seen& s) { return has_ended(s); });
        });
        // Nothing stays behind for the next run, even where this test fails.
        std::string stayed;
        for (const process_seen& s : under)
            if (!has_ended(s)) {
                stayed += " " + s.name + " (" + std::to_string(s.pid) + ")";
                ::kill(s.pid, SIGKILL);
            }
        ASSERT_TRUE(all_ended) << "still running after the test " << r.how << ":" << stayed;
    }
}

// The build tree's install script, as `cmake --install` runs it, with the
// list of installed files it writes at the end (install_manifest.txt) in
// `folder` instead of the build tree, which the tests leave as it is (it
// may not even be theirs to write); "" when the script is not as expected.
std::string install_script_listing_in(const fs::path& folder)
{
    const fs::path build = KV_BUILD_ROOT;
    std::ifstream in(build / "cmake_install.cmake");
    std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string list_in_build = "file(WRITE \"" + build.string() + "/${CMAKE_INSTALL_MANIFEST}\"";
    const std::size_t at = script.find(list_in_build);
    if (at == std::string::npos || script.find(list_in_build, at + 1) != std::string::npos)
        return "";
    script.replace(at, list_in_build.size(), "file(WRITE \"" + folder.string() + "/${CMAKE_INSTALL_MANIFEST}\"");
    const fs::path copy = folder / "cmake_install.cmake";
    std::ofstream(copy) << script;
    return copy.string();
}

// `cmake --install`: both programs, the decoder library, the resources, the
// desktop entry and the icon; the installed programs run from there.
TEST(DesktopInstall, InstallsProgramsLibraryEntryAndIcon)
{
    if (!kv::test_support::have_program("cmake"))
        GTEST_SKIP() << "cmake is not on PATH";
    const kv::test_support::temp_folder folder("kv_install_");
    ASSERT_FALSE(folder.path().empty());
    const fs::path prefix = fs::path(folder.path()) / "prefix";
    const std::string script = install_script_listing_in(folder.path());
    ASSERT_NE(script, "") << "the build tree's cmake_install.cmake no longer writes its list as expected";
    const kv::test_support::command_result install = kv::test_support::run_command(
        "cmake -DCMAKE_INSTALL_PREFIX='" + prefix.string() + "' -P '" + script + "' 2>&1");
    ASSERT_EQ(install.status, 0) << install.out;
    EXPECT_TRUE(fs::exists(fs::path(folder.path()) / "install_manifest.txt"));
    for (const char* file :
         {"bin/kelvane", "bin/kelvane-desktop", "lib/libcorlanedec.so.1", "share/kelvane/AckWindowText.txt",
          "share/kelvane/README.md", "share/applications/com.ostrana.kelvane.desktop",
          "share/icons/hicolor/scalable/apps/com.ostrana.kelvane.svg"})
        EXPECT_TRUE(fs::exists(prefix / file)) << file;

    std::ifstream in(prefix / "share/applications/com.ostrana.kelvane.desktop");
    const std::string entry((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const char* line : {"\nExec=kelvane-desktop %F\n", "\nIcon=com.ostrana.kelvane\n", "image/x-fuji-raf;"})
        EXPECT_NE(entry.find(line), std::string::npos) << line;
    if (kv::test_support::have_program("desktop-file-validate")) {
        const kv::test_support::command_result valid = kv::test_support::run_command(
            "desktop-file-validate '" + (prefix / "share/applications/com.ostrana.kelvane.desktop").string() +
            "' 2>&1");
        EXPECT_EQ(valid.status, 0) << valid.out;
        EXPECT_EQ(valid.out, "");
    }
    // The installed programs find their library beside them, not in the build tree.
    for (const char* program : {"bin/kelvane", "bin/kelvane-desktop"}) {
        const kv::test_support::command_result run = kv::test_support::run_command(
            "env -u LD_LIBRARY_PATH -u DISPLAY -u WAYLAND_DISPLAY '" + (prefix / program).string() + "' --help 2>&1");
        EXPECT_EQ(run.status, 0) << program << ": " << run.out;
        EXPECT_NE(run.out.find("Usage:"), std::string::npos) << run.out;
        // No test hook: what `strings` shows holds none of its names.
        std::ifstream file(prefix / program, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        for (const char* hook : {"KELVANE_TEST_", "kelvane-test", "save_pause"})
            EXPECT_EQ(bytes.find(hook), std::string::npos) << program << " holds " << hook;
    }
    // They search the installed library folder alone, not the build tree; the
    // library searches no folder.
    const std::pair<const char*, const char*> search_paths[] = {{"bin/kelvane", "[$ORIGIN/../lib]"},
                                                                {"bin/kelvane-desktop", "[$ORIGIN/../lib]"},
                                                                {"lib/libcorlanedec.so.1", ""}};
    for (const auto& [file, search_path] : search_paths) {
        const std::string dynamic =
            kv::test_support::command_output("LC_ALL=C readelf -d '" + (prefix / file).string() + "'");
        std::string found; // every RUNPATH and RPATH
        for (size_t at = dynamic.find("path: ["); at != std::string::npos; at = dynamic.find("path: [", at + 1))
            found += dynamic.substr(at + 6, dynamic.find('\n', at) - at - 6);
        EXPECT_EQ(found, search_path) << file << "\n" << dynamic;
    }
}

// Every way to end the window, met by another while it waits for its
// running step (its save held until every request has come): the close
// button (the window manager's close, taken in while the wait is on), Quit
// chosen, a stop signal, the display's end. A close or Quit that comes
// while the window waits is taken by the end under way. The window ends
// once, after the running step (its file published, the job not started
// dropped, nothing hidden left, the runtime folder empty): with 0 when only
// Quit and the close button came, 130 when a stop signal or the display's
// end came. A third stop signal ends the window at once: the running step's
// unfinished file is removed, and so are the socket and its lock.
TEST_F(DesktopProgramOnDisplay, EndRequestsThatMeetAWaitEndTheWindowOnce)
{
    enum class end { close, quit, term, interrupt, hang_up, display_end };
    struct row {
        const char* what;
        std::vector<end> ends;
        int status;
        bool at_once; // the window ends without waiting for the running step
    };
    const row rows[] = {
        {"Quit answered, then the close button", {end::quit, end::close}, 0, false},
        {"the close button answered, then Quit", {end::close, end::quit}, 0, false},
        {"Quit answered, then SIGINT", {end::quit, end::interrupt}, 130, false},
        {"the close button answered, then the display's end", {end::close, end::display_end}, 130, false},
        {"SIGHUP, then the close button", {end::hang_up, end::close}, 130, false},
        {"SIGTERM, SIGINT, then SIGHUP", {end::term, end::interrupt, end::hang_up}, 130, true},
        {"SIGTERM three times", {end::term, end::term, end::term}, 130, true},
    };
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::unique_ptr<held_window> w = window_holding_its_save("ends" + std::to_string(++n));
        if (w->own.server.display.empty())
            GTEST_SKIP() << w->own.server.reason;
        running_program& p = *w->program;
        ASSERT_NE(w->main, 0u) << p.said();

        bool waiting = false;
        for (size_t i = 0; i < r.ends.size(); ++i) {
            const end s = r.ends[i];
            switch (s) {
            case end::close:
            case end::quit: {
                if (s == end::close) {
                    EXPECT_TRUE(w->x->ask_to_close(w->main)) << p.said();
                } else {
                    w->x->focus(w->main);
                    w->x->press(XK_q, true);
                }
                // While a wait is on, that is all: the end under way takes it.
                if (waiting)
                    break;
                const Window question = w->x->wait_for("Processing jobs remain in queue.");
                ASSERT_NE(question, 0u) << p.said();
                w->x->focus(question);
                w->x->press(XK_Return); // Yes
                ASSERT_TRUE(waits_for_running_step(p)) << p.said();
                break;
            }
            case end::term:
            case end::interrupt:
            case end::hang_up: {
                const int sig = s == end::term ? SIGTERM : s == end::interrupt ? SIGINT : SIGHUP;
                ASSERT_TRUE(p.signal(sig));
                // The third ends the program: it is not there to take it.
                if (i + 1 < r.ends.size() || !r.at_once) {
                    ASSERT_TRUE(kv::test_support::signal_taken(p.pid(), sig)) << p.said();
                }
                if (!waiting) {
                    ASSERT_TRUE(waits_for_running_step(p)) << p.said();
                }
                break;
            }
            case end::display_end:
                w->x.reset();
                w->own.end();
                ASSERT_TRUE(p.wait_for_output("the display went away")) << p.said();
                break;
            }
            waiting = true;
        }
        // Held until the window has ended, the save cannot end first.
        if (!r.at_once)
            std::ofstream(w->resume) << "go";

        const int status = p.wait();
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << "\n"
                                       << p.said();
        EXPECT_EQ(WEXITSTATUS(status), r.status) << p.said();
        EXPECT_EQ(names_in(w->folder), r.at_once ? (std::vector<std::string>{"X.RAF", "Y.RAF"})
                                                 : (std::vector<std::string>{"X.RAF", "X.dng", "Y.RAF"}));
        EXPECT_EQ(names_in(runtime), std::vector<std::string>{});
    }
}

// The close button of the main window while a question is up on it (the
// window disabled meanwhile) is refused where the user sees it: the question
// comes forward. The window stays, and ends as its answer says.
TEST_F(DesktopProgramOnDisplay, TheCloseButtonWhileAQuestionIsUpBringsTheQuestionForward)
{
    const std::unique_ptr<held_window> w = window_holding_its_save("photos");
    if (w->own.server.display.empty())
        GTEST_SKIP() << w->own.server.reason;
    running_program& p = *w->program;
    ASSERT_NE(w->main, 0u) << p.said();
    x_windows& x = *w->x;
    const Window main = w->main;
    x.focus(main);
    x.press(XK_q, true);
    const Window question = x.wait_for("Processing jobs remain in queue.");
    ASSERT_NE(question, 0u) << p.said();

    // The window raises the question as it shows it, and again as the main
    // window takes the focus: it is put beneath until it stays there with
    // the window at rest.
    ASSERT_TRUE(kv::test_support::wait_until([&] {
        x.lower(question);
        return main_loop_at_rest(p.pid()) && x.above(main, question);
    })) << p.said();
    ASSERT_TRUE(x.ask_to_close(main)) << p.said();
    EXPECT_TRUE(kv::test_support::wait_until([&] { return x.above(question, main); })) << p.said();

    x.focus(question);
    x.press(XK_Return); // Yes
    ASSERT_TRUE(waits_for_running_step(p)) << p.said();
    std::ofstream(w->resume) << "go";
    const int status = p.wait();
    ASSERT_TRUE(WIFEXITED(status)) << p.said();
    EXPECT_EQ(WEXITSTATUS(status), 0) << p.said();
    EXPECT_EQ(names_in(w->folder), (std::vector<std::string>{"X.RAF", "X.dng", "Y.RAF"}));
    EXPECT_EQ(names_in(runtime), std::vector<std::string>{});
}

// Files given on the command line are the window's work from the moment it
// shows: Quit or the close button that comes before they are queued asks as
// it does once they are, for a long list too (taken in a step at a time).
// The window's main thread is held as its main loop begins, the files not yet
// queued, until the request has come; the toolkit hands on the request before
// its first idle work, where the files would go in. One job runs at a time,
// its save held at "writing". Yes ends the window with 0 once that step has
// ended: its file published, the jobs not started dropped, nothing hidden
// left, the runtime folder empty.
TEST_F(DesktopProgramOnDisplay, AQuitOrCloseBeforeTheGivenFilesAreQueuedAsksFirst)
{
    struct row {
        const char* what;
        bool close; // else Quit
        int files;
    };
    const row rows[] = {
        {"the close button, four files", true, 4},
        {"Quit, four files", false, 4},
        {"the close button, a long list", true, 30},
        {"Quit, a long list", false, 30},
    };
    x_windows x;
    ASSERT_TRUE(x.ok());
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string tag = std::to_string(++n);
        const std::string folder = "given" + tag;
        const fs::path prefs = dir / ("prefs" + tag);
        const fs::path resume = dir / ("resume" + tag);
        const fs::path hold = dir / ("hold" + tag);
        fs::create_directories(hold);
        use_runtime_folder(dir / ("runtime" + tag));
        std::ofstream(prefs) << "batchImagesOneByOne=b:1\n";
        std::vector<std::string> args = {"--prefs", prefs.string()};
        std::vector<std::string> left = {"Q01.dng"};
        for (int i = 1; i <= r.files; ++i) {
            const std::string name = (i < 10 ? "Q0" : "Q") + std::to_string(i) + ".RAF";
            args.push_back(raf(folder, name).string());
            left.push_back(name);
        }
        std::sort(left.begin(), left.end());
        std::map<std::string, std::string> e = env;
        e.merge(main_loop_held(hold));
        e["KELVANE_TEST_PAUSE_SAVE"] = "writing";
        e["KELVANE_TEST_RESUME_SAVE"] = resume.string();
        running_program p(args, e);
        ASSERT_TRUE(kv::test_support::wait_for_file((hold / "held").string())) << p.said();
        const Window main = x.wait_for("Kelvane");
        ASSERT_NE(main, 0u) << p.said();
        // Queued for the window once these return.
        if (r.close) {
            x.send_close(main);
        } else {
            x.focus(main);
            x.press(XK_q, true);
        }
        std::ofstream(hold / "go") << "";

        // The program may have ended instead.
        Window question = 0;
        ASSERT_TRUE(kv::test_support::wait_until([&] {
            return (question = x.titled("Processing jobs remain in queue.")) != 0 || ended_unreaped(p);
        })) << p.said();
        ASSERT_NE(question, 0u) << "ended without asking\n" << p.said();
        ASSERT_TRUE(p.wait_for_output("kelvane-test: save paused at ")) << p.said();
        x.focus(question);
        x.press(XK_Return); // Yes
        ASSERT_TRUE(waits_for_running_step(p)) << p.said();
        std::ofstream(resume) << "go";

        const int status = p.wait();
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << "\n"
                                       << p.said();
        EXPECT_EQ(WEXITSTATUS(status), 0) << p.said();
        EXPECT_EQ(names_in(dir / folder), left);
        EXPECT_EQ(names_in(runtime), std::vector<std::string>{});
    }
}

// A check of the toolkit's that fails in the window, and an error the
// toolkit logs, are said on standard error, and the window goes on: no
// dialog of the toolkit's comes up to hold it (the main window is the only
// window shown), it converts the file it was given, and SIGTERM ends it with
// 130. Both come as the main loop begins (kv_fail_toolkit_check).
TEST_F(DesktopProgramOnDisplay, AFailedToolkitCheckIsSaidOnStandardErrorAndTheWindowGoesOn)
{
    x_windows x;
    ASSERT_TRUE(x.ok());
    std::map<std::string, std::string> e = env;
    e["LD_PRELOAD"] = KV_FAIL_TOOLKIT_CHECK;
    e["ASAN_OPTIONS"] = asan_options_beside_a_preload();
    running_program p({"--prefs", (dir / "prefs").string(), raf("given", "X.RAF").string()}, e);
    ASSERT_TRUE(p.wait_for_output("an error logged by the test")) << p.said();
    std::vector<std::string> shown;
    ASSERT_TRUE(kv::test_support::wait_until([&] {
        shown = x.shown_titles();
        return fs::exists(dir / "given/X.dng") ||
               std::ranges::any_of(shown, [](const std::string& t) { return t != "Kelvane"; });
    })) << p.said();
    shown = x.shown_titles();
    EXPECT_TRUE(std::ranges::all_of(shown, [](const std::string& t) { return t == "Kelvane"; }))
        << "a dialog came up: " << ::testing::PrintToString(shown);
    EXPECT_NE(p.said().find("kelvane-desktop: the toolkit's check failed: a check made to fail by the test"),
              std::string::npos)
        << p.said();
    if (shown.size() > 1)
        return; // a dialog would hold the window, SIGTERM included
    ASSERT_TRUE(p.signal(SIGTERM));
    const int status = p.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << "status " << status << "\n" << p.said();
    EXPECT_EQ(names_in(runtime), std::vector<std::string>{});
}

// A test whose own X server reports no display is skipped with the reason,
// its body not run, as one without the tests' display is. The test program
// runs again the tests that start X servers of their own, with a stand-in
// for those servers that never reports its display (the tests' display comes
// as ever); they all end skipped, none failed.
TEST_F(DesktopProgramOnDisplay, TestsWhoseOwnDisplayDoesNotComeAreSkippedWithTheReason)
{
    if (std::getenv(own_x_server_stand_in))
        GTEST_SKIP() << "run again by itself";
    const std::vector<std::string> tests = {
        "LosingTheDisplayIsAStop", "StopsThatMeetEndTheWindowOnceTheRunningStepEnds",
        "EndRequestsThatMeetAWaitEndTheWindowOnce", "TheCloseButtonWhileAQuestionIsUpBringsTheQuestionForward"};
    std::string filter;
    for (const std::string& t : tests)
        filter += (filter.empty() ? "" : ":") + std::string("DesktopProgramOnDisplay.") + t;
    // Holds the descriptor it is to report on open and writes nothing there.
    const fs::path silent = dir / "silent_server";
    std::ofstream(silent) << "#!/bin/sh\nexec sleep 1000\n";
    fs::permissions(silent, fs::perms::owner_all);
    // What the test program run again writes lies in a folder of this test's.
    const fs::path tmp = dir / "again";
    fs::create_directories(tmp);
    fs::permissions(tmp, fs::perms::owner_all, fs::perm_options::replace);
    // It runs those tests alone, whatever this run was told to do.
    std::string unset;
    for (char** v = environ; *v; ++v)
        if (std::strncmp(*v, "GTEST_", 6) == 0)
            unset += " -u " + std::string(*v, std::strchr(*v, '=') - *v);
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const kv::test_support::command_result run =
        kv::test_support::run_command("env" + unset + " TMPDIR='" + tmp.string() + "' " + own_x_server_stand_in + "='" +
                                      silent.string() + "' '" + self.string() + "' --gtest_filter=" + filter + " 2>&1");
    EXPECT_EQ(run.status, 0) << run.out;
    for (const std::string& t : tests)
        EXPECT_NE(run.out.find("[  SKIPPED ] DesktopProgramOnDisplay." + t), std::string::npos) << t << "\n" << run.out;
    EXPECT_EQ(run.out.find("[  FAILED  ]"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("reporting its display did not write"), std::string::npos) << run.out;
}

} // namespace
