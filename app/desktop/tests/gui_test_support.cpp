#include "app/desktop/tests/gui_test_support.h"
#include "app/desktop/toolkit_glue.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <set>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/modalhook.h>
#include <wx/tglbtn.h>
#include <wx/utils.h>
#include <wx/window.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "tests/support/temp_folder.h"
#include "tests/support/test_home.h"
#include "tests/support/tied_program.h"
#include "tests/support/waits.h"

extern char** environ;

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KV_THREAD_SANITIZER 1
#endif
#endif

namespace kv::desktop::testing {

namespace {

constexpr const char* xvfb = "/usr/bin/Xvfb";
constexpr const char* weston = "/usr/bin/weston";
// The Wayland display's name: its socket's in the runtime folder.
constexpr const char* wayland_socket = "kv-wayland";

// The toolkit's critical messages (GTK's, GDK's, GLib's: a check of a size
// or of a widget's state that failed) since the test began, as GLib writes
// them to standard error. Each window test fails on one.
struct critical_messages {
    std::mutex m;
    std::string said;
};

critical_messages& criticals()
{
    static critical_messages c;
    return c;
}

// GLogField, and GLib's levels and answers of a log writer.
struct log_field {
    const char* key;
    const void* value;
    long length; // -1: a string ending in a zero
};
constexpr int log_level_critical = 1 << 3;
constexpr int log_writer_unhandled = 0;

std::string field(const log_field* fields, size_t count, const char* key)
{
    for (size_t i = 0; i < count; ++i)
        if (std::strcmp(fields[i].key, key) == 0 && fields[i].value)
            return fields[i].length < 0
                       ? std::string(static_cast<const char*>(fields[i].value))
                       : std::string(static_cast<const char*>(fields[i].value), static_cast<size_t>(fields[i].length));
    return {};
}

// Writes each message as GLib would (to standard error), noting the
// critical ones.
int write_log(int level, const log_field* fields, size_t count, void* data)
{
    static const auto write_default =
        reinterpret_cast<int (*)(int, const log_field*, size_t, void*)>(::dlsym(RTLD_DEFAULT, "g_log_writer_default"));
    if (level & log_level_critical) {
        std::lock_guard lock(criticals().m);
        criticals().said +=
            field(fields, count, "GLIB_DOMAIN") + "-CRITICAL **: " + field(fields, count, "MESSAGE") + "\n";
    }
    return write_default ? write_default(level, fields, count, data) : log_writer_unhandled;
}

class no_toolkit_criticals final : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { take_toolkit_criticals(); }
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        const std::string critical = take_toolkit_criticals();
        EXPECT_TRUE(critical.empty()) << "the toolkit said on standard error:\n" << critical;
    }
};

// From the toolkit's start on, every test of the program is checked.
void watch_for_criticals()
{
    static const auto set_writer =
        reinterpret_cast<void (*)(int (*)(int, const log_field*, size_t, void*), void*, void (*)(void*))>(
            ::dlsym(RTLD_DEFAULT, "g_log_set_writer_func"));
    if (!set_writer) {
        ADD_FAILURE() << "the toolkit's messages cannot be watched";
        return;
    }
    set_writer(write_log, nullptr, nullptr);
    ::testing::UnitTest::GetInstance()->listeners().Append(new no_toolkit_criticals);
}

// The window managers the tests run under: each frames windows in its own
// way (borders of 1 or more pixels, a title only on top, a taskbar).
std::string manager_program(const std::string& manager)
{
    return "/usr/bin/" + manager;
}

// Whether a client can connect to the socket `path` now.
bool accepts(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool accepted = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return accepted;
}

// Waits until the server `pid` takes connections on its socket `name` in
// `folder`: woken as entries appear there. False when the server ended
// first (`pid` is then -1) or a minute passed, which only a broken setup
// takes.
bool wait_for_socket(const std::string& folder, const std::string& name, pid_t& pid)
{
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch >= 0)
        ::inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_ATTRIB);
    const std::string path = folder + "/" + name;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool up = false;
    for (;;) {
        if (accepts(path)) {
            up = true;
            break;
        }
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline)
            break;
        // Until an entry appears; a socket made but not yet listening, or
        // a server that ended, is looked at again shortly.
        pollfd event{watch, POLLIN, 0};
        ::poll(&event, watch >= 0 ? 1 : 0, 50);
        char drained[4096];
        while (watch >= 0 && ::read(watch, drained, sizeof drained) > 0) { }
    }
    if (watch >= 0)
        ::close(watch);
    return up;
}

// Every modal dialog of the process as it runs its loop, the choosers of
// GTK's own among them (which the toolkit keeps in no list of windows).
class modal_dialogs final : public wxModalDialogHook {
public:
    modal_dialogs() { Register(); }
    const std::vector<wxDialog*>& up() const { return up_; }

private:
    int Enter(wxDialog* dialog) override
    {
        up_.push_back(dialog);
        return wxID_NONE;
    }
    void Exit(wxDialog* dialog) override { up_.erase(std::remove(up_.begin(), up_.end(), dialog), up_.end()); }

    std::vector<wxDialog*> up_;
};

struct gui_session {
    // Removed last, after every program started here has ended.
    kv::test_support::temp_folder home_folder{"kv_gui_session_"};
    std::unique_ptr<kv::test_support::temp_folder> wayland_folder;
    std::string reason;
    pid_t server = -1;
    window_manager manager;
    std::string manager_name; // empty: none; "weston": a Wayland display, no X server
    pid_t compositor = -1;
    std::string runtime_folder; // the Wayland display's
    std::string x_display;      // the private X server's, ":N"
    int scale;
    wxSize screen;
    wxGUIEventLoop* loop = nullptr;
    std::unique_ptr<modal_dialogs> dialogs;

    gui_session(const std::string& manager_to_start, int scale_factor, const wxSize& screen_size)
        : manager_name(manager_to_start), scale(scale_factor), screen(screen_size)
    {
#if defined(__SANITIZE_THREAD__) || defined(KV_THREAD_SANITIZER)
        reason = "the window toolkit is not built for ThreadSanitizer; the desktop windows are not tested here";
        return;
#endif
        if (::access(xvfb, X_OK) != 0) {
            reason = "Xvfb is not installed (package xvfb); the desktop windows are not tested";
            return;
        }
        if (!give_own_home())
            return;
        // weston's output shows on the X server at its scale.
        if (!start_server(manager_name == "weston" ? screen * scale : screen))
            return;
        if (manager_name == "weston") {
            if (!start_compositor())
                return;
        } else if (!manager_name.empty()) {
            manager = start_window_manager(std::getenv("DISPLAY"), manager_name);
            if (manager.pid < 0) {
                reason = manager.reason;
                return;
            }
            // The desktop is up once the manager has published its work
            // area too, which each of these does a moment after it took over
            // the display: the windows under test start in that area, and a
            // test that moves a window as the user would moves one placed in
            // it. (A manager that publishes it late is a test of its own.)
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (published_work_area().IsEmpty()) {
                if (std::chrono::steady_clock::now() > deadline) {
                    reason = manager_name + " published no work area within a minute" +
                             kv::test_support::what_programs_said();
                    return;
                }
                ::usleep(2000);
            }
        }
        // Nothing of the desktop's session may reach the windows under test.
        ::setenv("NO_AT_BRIDGE", "1", 1);
        if (compositor > 0) {
            ::setenv("GDK_BACKEND", "wayland", 1);
            ::setenv("XDG_RUNTIME_DIR", runtime_folder.c_str(), 1);
            ::setenv("WAYLAND_DISPLAY", wayland_socket, 1);
            ::unsetenv("DISPLAY");
        } else {
            ::setenv("GDK_BACKEND", "x11", 1);
            ::unsetenv("WAYLAND_DISPLAY");
        }
        ::setenv("GTK_THEME", "Adwaita", 1);
        // What GTK's dialogs remember (the file chooser's size) stays in
        // the test program.
        ::setenv("GSETTINGS_BACKEND", "memory", 1);
        // On a Wayland display the toolkit takes the scale of the output.
        if (scale != 1 && compositor <= 0)
            ::setenv("GDK_SCALE", std::to_string(scale).c_str(), 1);
        watch_for_criticals();
        wxApp::SetInstance(new wxApp);
        static int argc = 1;
        static char name[] = "app_desktop_tests";
        static char* argv[] = {name, nullptr};
        if (!wxEntryStart(argc, argv)) {
            reason = compositor > 0 ? "the window toolkit did not start on the private Wayland display"
                                    : "the window toolkit did not start on the private X server";
            return;
        }
        wxInitAllImageHandlers();
        // The toolkit's complaints (a file it cannot write, say) go to
        // standard error: its own target would show them in a dialog that
        // nobody answers, and the test would wait until it is killed.
        delete wxLog::SetActiveTarget(new wxLogStderr);
        // A failed check inside the toolkit fails the test instead of
        // waiting for someone to close a dialog.
        wxSetAssertHandler([](const wxString& file, int line, const wxString& func, const wxString& cond,
                              const wxString& msg) {
            ADD_FAILURE() << "wx assertion " << cond << " in " << func << " (" << file << ":" << line << "): " << msg;
        });
        loop = new wxGUIEventLoop;
        wxEventLoopBase::SetActive(loop);
        dialogs = std::make_unique<modal_dialogs>();
    }

    ~gui_session()
    {
        stop_window_manager(manager);
        kv::test_support::end_program(server, SIGTERM);
        kv::test_support::end_program(compositor, SIGTERM);
    }

    // What the toolkit keeps in the user's folders (its settings, the list
    // of recent files, caches), and what the programs started from here
    // keep there, goes to a home of the test program's own.
    bool give_own_home()
    {
        if (kv::test_support::use_home_inside(home_folder.path()))
            return true;
        reason = "no home folder for the windows under TMPDIR";
        return false;
    }

    // weston, its socket in a runtime folder of our own, shown on the
    // private X server: its seat is the server's keyboard and pointer (its
    // headless back end has none, and the toolkit wants one to hand the
    // keyboard and the pointer to a window). Once a client can connect.
    bool start_compositor()
    {
        if (::access(weston, X_OK) != 0) {
            reason = "weston is not installed (package weston); the windows are not tested on a Wayland display";
            return false;
        }
        wayland_folder = std::make_unique<kv::test_support::temp_folder>("kv_wayland_");
        const std::string own = wayland_folder->path();
        std::map<std::string, std::string> variables = kv::test_support::home_inside(own);
        if (variables.empty()) {
            reason = "no folder for the Wayland display under TMPDIR";
            return false;
        }
        runtime_folder = own + "/runtime";
        if (::mkdir(runtime_folder.c_str(), 0700) != 0) {
            reason = "no runtime folder for the Wayland display";
            return false;
        }
        const std::string width = "--width=" + std::to_string(screen.x);
        const std::string height = "--height=" + std::to_string(screen.y);
        const std::string output_scale = "--scale=" + std::to_string(scale);
        const std::string socket = std::string("--socket=") + wayland_socket;
        variables["XDG_RUNTIME_DIR"] = runtime_folder;
        variables["DISPLAY"] = std::getenv("DISPLAY");
        std::vector<std::string> entries = environment_with(variables);
        // Not inherited from a desktop session the tests run in.
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [](const std::string& e) { return e.rfind("WAYLAND_DISPLAY=", 0) == 0; }),
                      entries.end());
        kv::test_support::tied_start start;
        start.argv = {weston,          "--backend=x11-backend.so",
                      "--use-pixman",  "--no-config",
                      "--idle-time=0", socket,
                      width,           height,
                      output_scale};
        start.environment = entries;
        start.descriptors = {{1, kv::test_support::to_kept_file}, {2, kv::test_support::to_kept_file}};
        compositor = kv::test_support::start_tied(start);
        if (compositor < 0) {
            reason = "weston did not start";
            return false;
        }
        if (!wait_for_socket(runtime_folder, wayland_socket, compositor)) {
            reason = "weston did not open its Wayland display" + kv::test_support::what_programs_said();
            return false;
        }
        return true;
    }

    bool start_server(const wxSize& size)
    {
        const x_server started = start_x_server(size);
        if (started.display.empty()) {
            reason = started.reason;
            return false;
        }
        server = started.pid;
        x_display = started.display;
        ::setenv("DISPLAY", started.display.c_str(), 1);
        return true;
    }
};

gui_session*& started_session()
{
    static gui_session* started = nullptr;
    return started;
}

gui_session* session_started()
{
    return started_session();
}

gui_session& session(const std::string& manager, int scale, const wxSize& screen)
{
    static gui_session s(manager, scale, screen);
    started_session() = &s;
    return s;
}

// The window named by `property` on `w`, or None.
Window window_property(Display* display, Window w, const char* property)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const int rc = XGetWindowProperty(display, w, XInternAtom(display, property, False), 0, 1, False, XA_WINDOW, &type,
                                      &format, &count, &after, &data);
    Window out = None;
    if (rc == Success && type == XA_WINDOW && count == 1 && data)
        out = *reinterpret_cast<Window*>(data);
    if (data)
        XFree(data);
    return out;
}

// Whether a window manager manages the display: it has named its check
// window on the root, and that window, still there, names itself (a manager
// that ended leaves the root's name behind). Some managers also hold the
// manager selection of screen 0; not every one does.
bool managed(Display* display)
{
    const Window check = window_property(display, DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK");
    if (check == None)
        return false;
    static bool gone;
    gone = false;
    XSync(display, False);
    const auto previous = XSetErrorHandler([](Display*, XErrorEvent*) {
        gone = true;
        return 0;
    });
    const Window named = window_property(display, check, "_NET_SUPPORTING_WM_CHECK");
    XSync(display, False);
    XSetErrorHandler(previous);
    return !gone && named == check;
}

void pump_once()
{
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive())
        while (loop->Pending())
            loop->Dispatch();
    if (wxTheApp) {
        wxTheApp->ProcessPendingEvents();
        wxTheApp->ProcessIdle();
    }
}

} // namespace

std::vector<std::string> environment_with(const std::map<std::string, std::string>& variables)
{
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (!variables.count(entry.substr(0, entry.find('='))))
            out.push_back(entry);
    }
    for (const auto& [name, value] : variables)
        out.push_back(name + "=" + value);
    return out;
}

x_server start_x_server(const wxSize& screen)
{
    return start_x_server(screen, xvfb, kv::test_support::wait_limit);
}

x_server start_x_server(const wxSize& screen, const std::string& program, std::chrono::milliseconds limit)
{
    x_server out;
    // -displayfd picks a free display and writes its number to the pipe,
    // its descriptor 3.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        out.reason = "no pipe for Xvfb";
        return out;
    }
    const std::string size = std::to_string(screen.x) + "x" + std::to_string(screen.y) + "x24";
    // Asked to end rather than killed when the test ends: it then removes
    // its lock and socket, which would otherwise stay in /tmp. Without
    // auto-repeat (-r): a key the tests press is released by them a moment
    // later, and on a busy machine that moment may outlast the repeat delay;
    // a repeated key would type a character twice, or take Ctrl+L or
    // Ctrl+Q twice.
    kv::test_support::tied_start start;
    start.argv = {program, "-displayfd", "3", "-screen", "0", size, "-nolisten", "tcp", "-noreset", "-r"};
    start.descriptors = {{3, fds[1]}, {2, kv::test_support::to_kept_file}};
    start.end_signal = SIGTERM;
    // A test may stop it (SIGSTOP): not in the group the whole run shares.
    start.own_group = true;
    const pid_t pid = kv::test_support::start_tied(start);
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        out.reason = "Xvfb did not start";
        return out;
    }
    out.pid = pid;
    // Its number and a new line, written once it takes connections; the
    // pipe closes without them when it ends first.
    std::string said, lapse;
    const bool reported =
        kv::test_support::read_until_or_lapse(fds[0], &said, "\n", "Xvfb, reporting its display", &lapse, limit);
    ::close(fds[0]);
    const std::string number = said.substr(0, said.find('\n'));
    if (!reported || number.empty()) {
        kv::test_support::end_program(pid, SIGTERM);
        out.pid = -1;
        out.reason =
            !lapse.empty() ? lapse : "Xvfb did not report its display" + kv::test_support::what_programs_said();
        return out;
    }
    out.display = ":" + number;
    return out;
}

window_manager start_window_manager(const std::string& display)
{
    return start_window_manager(display, "openbox");
}

window_manager start_window_manager(const std::string& display, const std::string& manager,
                                    const std::map<std::string, std::string>& environment)
{
    window_manager out;
    const std::string program = manager_program(manager);
    if (::access(program.c_str(), X_OK) != 0) {
        out.reason = manager + " is not installed (package " + manager +
                     "); the windows are not tested under this window manager";
        return out;
    }
    Display* x = XOpenDisplay(display.c_str());
    if (!x) {
        out.reason = "the X server " + display + " cannot be reached";
        return out;
    }
    // What the manager writes to its home (its settings at first start,
    // its cache) goes to a folder of its own.
    out.home = std::make_shared<kv::test_support::temp_folder>("kv_window_manager_");
    std::map<std::string, std::string> variables = kv::test_support::home_inside(out.home->path());
    if (variables.empty()) {
        XCloseDisplay(x);
        out.home.reset();
        out.reason = "no home folder for " + manager + " under TMPDIR";
        return out;
    }
    variables["DISPLAY"] = display;
    for (const auto& [name, value] : environment)
        variables[name] = value;
    // fluxbox sets its style's wallpaper with the first image viewer it
    // finds, and one that fails says so in a window of its own, over the
    // windows under test: its style sets none.
    if (manager == "fluxbox") {
        const std::filesystem::path own = std::filesystem::path(variables["HOME"]) / ".fluxbox";
        std::error_code error;
        std::filesystem::create_directories(own, error);
        std::ofstream(own / "overlay") << "background: none\n";
    }
    kv::test_support::tied_start start;
    start.argv = {program};
    if (manager == "openbox")
        start.argv.push_back("--sm-disable");
    start.environment = environment_with(variables);
    start.descriptors = {{1, kv::test_support::to_kept_file}, {2, kv::test_support::to_kept_file}};
    // Until it manages the display (the deadline only ends a broken setup).
    // A manager that ends on its own first (now and then one does, its
    // output says nothing) is started once more; how it ended is told.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    pid_t pid = -1;
    bool ended_on_its_own = true;
    for (int tries = 0; tries < 2 && pid < 0 && ended_on_its_own; ++tries) {
        pid = kv::test_support::start_tied(start);
        if (pid < 0) {
            XCloseDisplay(x);
            stop_window_manager(out);
            out.reason = manager + " did not start";
            return out;
        }
        int status = 0;
        while (!managed(x)) {
            ended_on_its_own = ::waitpid(pid, &status, WNOHANG) == pid;
            if (!ended_on_its_own && std::chrono::steady_clock::now() <= deadline) {
                ::usleep(2000);
                continue;
            }
            if (!ended_on_its_own)
                kv::test_support::end_program(pid, SIGKILL);
            out.reason =
                manager + " did not take over the X server " + display +
                (!ended_on_its_own     ? std::string(" within a minute")
                 : WIFSIGNALED(status) ? " (it ended on signal " + std::to_string(WTERMSIG(status)) + ")"
                                       : " (it ended with status " + std::to_string(WEXITSTATUS(status)) + ")") +
                kv::test_support::what_programs_said();
            pid = -1;
            break;
        }
    }
    if (pid < 0) {
        XCloseDisplay(x);
        stop_window_manager(out);
        return out;
    }
    out.reason.clear();
    XCloseDisplay(x);
    out.pid = pid;
    return out;
}

void stop_window_manager(window_manager& manager)
{
    // Killed: some managers wait on their own for a while when asked to end.
    if (manager.pid > 0) {
        kv::test_support::end_program(manager.pid, SIGKILL);
        manager.pid = -1;
    }
    manager.home.reset();
}

namespace {

// The mapped window titled `title` that `w`, mapped, is or holds; None
// where there is none.
Window titled_window_in(Display* display, Window w, const std::string& title)
{
    XWindowAttributes a;
    if (!XGetWindowAttributes(display, w, &a) || a.map_state != IsViewable)
        return None;
    char* name = nullptr;
    const bool found = XFetchName(display, w, &name) && name && title == name;
    if (name)
        XFree(name);
    if (found)
        return w;
    Window root = None, parent = None, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, w, &root, &parent, &children, &count))
        return None;
    Window held = None;
    for (unsigned i = 0; i < count && held == None; ++i)
        held = titled_window_in(display, children[i], title);
    if (children)
        XFree(children);
    return held;
}

bool holds_window(Display* display, Window w, const std::string& title)
{
    return titled_window_in(display, w, title) != None;
}

} // namespace

wxRect mapped_frame(const std::string& title)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return {};
    wxRect out;
    const Window root = DefaultRootWindow(display);
    Window unused = None, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, root, &unused, &unused, &children, &count)) {
        for (unsigned i = count; i-- > 0 && out.IsEmpty();) { // the topmost first
            if (!holds_window(display, children[i], title))
                continue;
            XWindowAttributes a;
            if (XGetWindowAttributes(display, children[i], &a))
                out = wxRect(a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width);
        }
        if (children)
            XFree(children);
    }
    XCloseDisplay(display);
    return out;
}

bool give_keyboard_to(const std::string& title)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const Window w = titled_window_in(display, DefaultRootWindow(display), title);
    if (w != None)
        XSetInputFocus(display, w, RevertToParent, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
    return w != None;
}

wxRect published_work_area()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return {};
    auto cardinals = [display](const char* property, long offset, long count) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<long> out;
        if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, property, False), offset,
                               count, False, XA_CARDINAL, &type, &format, &items, &after, &data) == Success &&
            type == XA_CARDINAL && format == 32 && data)
            out.assign(reinterpret_cast<const long*>(data), reinterpret_cast<const long*>(data) + items);
        if (data)
            XFree(data);
        return out;
    };
    const std::vector<long> desktop = cardinals("_NET_CURRENT_DESKTOP", 0, 1);
    const std::vector<long> area = cardinals("_NET_WORKAREA", desktop.size() == 1 ? 4 * desktop[0] : 0, 4);
    XCloseDisplay(display);
    if (area.size() != 4)
        return {};
    return {static_cast<int>(area[0]), static_cast<int>(area[1]), static_cast<int>(area[2]), static_cast<int>(area[3])};
}

std::string wayland_unavailable_reason(const wxSize& screen, int scale)
{
    return gui_unavailable_reason("weston", scale, screen);
}

std::string gui_unavailable_reason(bool window_manager, const wxSize& screen)
{
    return gui_unavailable_reason(window_manager ? "openbox" : "", 1, screen);
}

std::string gui_unavailable_reason(const std::string& manager, int scale, const wxSize& screen)
{
    const gui_session& s = session(manager, scale, screen);
    if (!s.reason.empty())
        return s.reason;
    if (s.manager_name != manager)
        return s.manager_name.empty()
                   ? "this test program's windows run without a window manager: run this test on its own"
                   : "this test program's windows run under " + s.manager_name + ": run this test on its own";
    if (s.scale != scale)
        return "this test program's windows are drawn at scale " + std::to_string(s.scale) +
               ": run this test on its own";
    if (s.screen != screen)
        return "this test program's screen is " + std::to_string(s.screen.x) + "x" + std::to_string(s.screen.y) +
               ": run this test on its own";
    return {};
}

bool pump_until(const std::function<bool()>& done, double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        pump_once();
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        wxMilliSleep(2);
    }
}

void settle()
{
    for (int i = 0; i < 20; ++i) {
        pump_once();
        wxMilliSleep(5);
    }
}

void take_server_notices()
{
    XSync(wxGetX11Display(), False);
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive())
        loop->YieldFor(wxEVT_CATEGORY_UI | wxEVT_CATEGORY_TIMER);
}

wxImage screenshot(wxWindow* window, const std::string& path)
{
    window->Raise();
    window->Refresh();
    window->Update();
    settle();
    const wxRect r = window->GetScreenRect();
    const double s = window->GetContentScaleFactor();
    return screenshot(wxRect(wxPoint(int(r.x * s), int(r.y * s)), wxSize(int(r.width * s), int(r.height * s))), path);
}

// Read from the server itself: the toolkit's screen context, loaded, can
// hand back what the screen showed a moment before, after the window has
// drawn anew.
wxImage screenshot(const wxRect& area, const std::string& path)
{
    if (area.IsEmpty())
        return {};
    // The private X server's, where weston's output shows too (the toolkit
    // then has no X display).
    const gui_session* s = session_started();
    Display* display = XOpenDisplay(s && !s->x_display.empty() ? s->x_display.c_str() : nullptr);
    if (!display) {
        ADD_FAILURE() << "no screenshot of the X server";
        return {};
    }
    // The part of `area` on the screen (asking past its edge is an error
    // that ends the program); the rest stays black.
    const int screen = DefaultScreen(display);
    const wxRect shown = area.Intersect(wxRect(0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)));
    wxImage image(area.width, area.height);
    if (!shown.IsEmpty()) {
        if (XImage* shot =
                XGetImage(display, DefaultRootWindow(display), shown.x, shown.y, static_cast<unsigned>(shown.width),
                          static_cast<unsigned>(shown.height), AllPlanes, ZPixmap)) {
            for (int y = 0; y < shown.height; ++y)
                for (int x = 0; x < shown.width; ++x) {
                    const unsigned long p = XGetPixel(shot, x, y);
                    image.SetRGB(shown.x - area.x + x, shown.y - area.y + y, (p >> 16) & 0xff, (p >> 8) & 0xff,
                                 p & 0xff);
                }
            XDestroyImage(shot);
        }
    }
    XCloseDisplay(display);
    if (!path.empty() && !image.SaveFile(path, wxBITMAP_TYPE_PNG))
        ADD_FAILURE() << "the screenshot could not be saved as " << path;
    return image;
}

std::string screenshot_folder(const std::string& own)
{
    namespace fs = std::filesystem;
    std::error_code error;
    if (const char* asked = std::getenv("KV_SCREENSHOTS"); asked && *asked) {
        const fs::path kept(asked);
        fs::create_directories(kept, error);
        if (!error && fs::is_directory(kept, error) && ::access(kept.c_str(), W_OK | X_OK) == 0)
            return kept.string();
    }
    const fs::path own_shots = fs::path(own) / "screenshots";
    fs::create_directories(own_shots);
    return own_shots.string();
}

void click(wxWindow* button)
{
    if (!button)
        return;
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    if (auto* toggle = dynamic_cast<wxToggleButton*>(button)) {
        toggle->SetValue(!toggle->GetValue());
        event.SetEventType(wxEVT_TOGGLEBUTTON);
        event.SetInt(toggle->GetValue() ? 1 : 0);
    }
    event.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(event);
}

std::string take_toolkit_criticals()
{
    std::lock_guard lock(criticals().m);
    return std::exchange(criticals().said, {});
}

std::vector<wxDialog*> modal_dialogs_up()
{
    // Registered before any window of a test, so after (and called after)
    // the front end's own watch, which may refuse a dialog.
    const gui_session* s = session_started();
    return s && s->dialogs ? s->dialogs->up() : std::vector<wxDialog*>{};
}

namespace {

// A GTK, GDK, Pango or GLib function, looked up in the toolkit the tests
// run with; nullptr where it is missing.
template <class F>
F toolkit_call(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_DEFAULT, name));
}

bool is_a(void* instance, const char* type_name)
{
    static const auto from_name = toolkit_call<unsigned long (*)(const char*)>("g_type_from_name");
    static const auto is_instance_of = toolkit_call<int (*)(void*, unsigned long)>("g_type_check_instance_is_a");
    const unsigned long type = from_name && instance ? from_name(type_name) : 0;
    return type != 0 && is_instance_of && is_instance_of(instance, type);
}

// Every widget inside `widget` (GTK's own parts too) and itself, in order.
void widgets_in(void* widget, std::vector<void*>& out)
{
    static const auto forall = toolkit_call<void (*)(void*, void (*)(void*, void*), void*)>("gtk_container_forall");
    out.push_back(widget);
    if (forall && is_a(widget, "GtkContainer"))
        forall(
            widget, [](void* child, void* list) { widgets_in(child, *static_cast<std::vector<void*>*>(list)); }, &out);
}

} // namespace

std::vector<path_bar_name> path_bar_names(const wxWindow& chooser)
{
    static const auto text_of = toolkit_call<const char* (*)(void*)>("gtk_label_get_text");
    static const auto layout_of = toolkit_call<void* (*)(void*)>("gtk_label_get_layout");
    static const auto is_ellipsized = toolkit_call<int (*)(void*)>("pango_layout_is_ellipsized");
    static const auto is_mapped = toolkit_call<int (*)(void*)>("gtk_widget_get_mapped");
    static const auto parent_of = toolkit_call<void* (*)(void*)>("gtk_widget_get_parent");
    static const auto is_active = toolkit_call<int (*)(void*)>("gtk_toggle_button_get_active");
    std::vector<path_bar_name> out;
    if (!text_of || !layout_of || !is_ellipsized || !is_mapped || !parent_of || !is_active || !chooser.GetHandle())
        return out;
    std::vector<void*> all;
    widgets_in(chooser.GetHandle(), all);
    for (void* bar : all) {
        if (!is_a(bar, "GtkPathBar"))
            continue;
        std::vector<void*> parts;
        widgets_in(bar, parts);
        for (void* label : parts) {
            if (!is_a(label, "GtkLabel"))
                continue;
            path_bar_name name;
            name.text = text_of(label) ? text_of(label) : "";
            name.shown = is_mapped(label);
            name.shortened = layout_of(label) && is_ellipsized(layout_of(label));
            for (void* up = parent_of(label); up && up != bar; up = parent_of(up))
                if (is_a(up, "GtkToggleButton"))
                    name.current = is_active(up);
            out.push_back(name);
        }
    }
    return out;
}

void go_to_folder(const wxWindow& chooser, const std::string& folder)
{
    static const auto set_folder = toolkit_call<int (*)(void*, const char*)>("gtk_file_chooser_set_current_folder");
    if (set_folder && chooser.GetHandle())
        set_folder(chooser.GetHandle(), folder.c_str());
}

std::string chooser_folder(const wxWindow& chooser)
{
    static const auto get_folder = toolkit_call<char* (*)(void*)>("gtk_file_chooser_get_current_folder");
    static const auto release = toolkit_call<void (*)(void*)>("g_free");
    char* folder = get_folder && release && chooser.GetHandle() ? get_folder(chooser.GetHandle()) : nullptr;
    const std::string out = folder ? folder : "";
    if (folder)
        release(folder);
    return out;
}

namespace {

// The location field of a chooser of GTK's own, shown and with the
// keyboard's focus; nullptr while there is none.
void* location_field(const wxWindow& chooser)
{
    static const auto is_mapped = toolkit_call<int (*)(void*)>("gtk_widget_get_mapped");
    static const auto has_focus = toolkit_call<int (*)(void*)>("gtk_widget_has_focus");
    if (!is_mapped || !has_focus || !chooser.GetHandle())
        return nullptr;
    std::vector<void*> all;
    widgets_in(chooser.GetHandle(), all);
    for (void* entry : all)
        if (is_a(entry, "GtkFileChooserEntry") && is_mapped(entry) && has_focus(entry))
            return entry;
    return nullptr;
}

} // namespace

bool has_keyboard(const wxWindow& window)
{
    static const auto is_active = toolkit_call<int (*)(void*)>("gtk_window_is_active");
    return is_active && is_a(window.GetHandle(), "GtkWindow") && is_active(window.GetHandle());
}

bool location_field_text(const wxWindow& chooser, std::string* text)
{
    static const auto text_of = toolkit_call<const char* (*)(void*)>("gtk_entry_get_text");
    void* entry = text_of ? location_field(chooser) : nullptr;
    if (!entry)
        return false;
    *text = text_of(entry) ? text_of(entry) : "";
    return true;
}

std::function<bool()> location_text_taken_in(const wxWindow& chooser)
{
    using handler = void (*)(void*, void*);
    using connect_fn = unsigned long (*)(void*, const char*, handler, void*, void (*)(void*, void*), int);
    static const auto connect = toolkit_call<connect_fn>("g_signal_connect_data");
    static const auto action_of = toolkit_call<int (*)(void*)>("gtk_file_chooser_get_action");
    constexpr int open_files = 0; // GTK_FILE_CHOOSER_ACTION_OPEN
    void* entry = connect && action_of ? location_field(chooser) : nullptr;
    if (!entry)
        return [] { return false; };
    if (action_of(chooser.GetHandle()) != open_files)
        return [] { return true; };
    // Each connection holds the state until the toolkit lets go of it.
    auto taken = std::make_shared<bool>(true);
    auto hold = [&] { return new std::shared_ptr<bool>(taken); };
    auto let_go = [](void* held, void*) { delete static_cast<std::shared_ptr<bool>*>(held); };
    connect(
        entry, "changed", [](void*, void* held) { **static_cast<std::shared_ptr<bool>*>(held) = false; }, hold(),
        let_go, 0);
    connect(
        chooser.GetHandle(), "selection-changed",
        [](void*, void* held) { **static_cast<std::shared_ptr<bool>*>(held) = true; }, hold(), let_go, 0);
    return [taken] { return *taken; };
}

namespace {

// The top-level windows of the toolkit's in front of `window` (mapped and
// transient for it): a pop-up under a field, a message box.
std::vector<void*> windows_in_front_of(const wxWindow& window)
{
    static const auto is_mapped = toolkit_call<int (*)(void*)>("gtk_widget_get_mapped");
    std::vector<void*> out = kv::desktop::toolkit::windows_in_front_of(window);
    std::erase_if(out, [](void* w) { return !is_mapped || !is_mapped(w); });
    return out;
}

// The message boxes in front of `window`: GTK's own, which wxWidgets is
// not told of, and a wxMessageDialog.
std::vector<void*> messages_in_front_of(const wxWindow& window)
{
    std::vector<void*> out = windows_in_front_of(window);
    std::erase_if(out, [](void* w) { return !is_a(w, "GtkMessageDialog"); });
    return out;
}

} // namespace

int names_listed_under_field(const wxWindow& chooser)
{
    static const auto model_of = toolkit_call<void* (*)(void*)>("gtk_tree_view_get_model");
    static const auto rows_of = toolkit_call<int (*)(void*, void*)>("gtk_tree_model_iter_n_children");
    if (!model_of || !rows_of)
        return 0;
    // The pop-up is a window of its own in front of the chooser, its names
    // the rows of a list.
    int names = 0;
    for (void* w : windows_in_front_of(chooser)) {
        std::vector<void*> parts;
        widgets_in(w, parts);
        for (void* part : parts)
            if (is_a(part, "GtkTreeView") && model_of(part))
                names += rows_of(model_of(part), nullptr);
    }
    return names;
}

bool press_open_button(const wxWindow& chooser)
{
    static const auto button_for = toolkit_call<void* (*)(void*, int)>("gtk_dialog_get_widget_for_response");
    static const auto clicked = toolkit_call<void (*)(void*)>("gtk_button_clicked");
    constexpr int accept = -3; // GTK_RESPONSE_ACCEPT, the Open button's
    void* button = button_for && clicked && is_a(chooser.GetHandle(), "GtkDialog")
                       ? button_for(chooser.GetHandle(), accept)
                       : nullptr;
    if (button)
        clicked(button);
    return button != nullptr;
}

toolkit_message toolkit_message_over(const wxWindow& window)
{
    using get_property_fn = void (*)(void*, const char*, ...);
    static const auto get = toolkit_call<get_property_fn>("g_object_get");
    static const auto release = toolkit_call<void (*)(void*)>("g_free");
    static const auto title_of = toolkit_call<const char* (*)(void*)>("gtk_window_get_title");
    static const auto is_active = toolkit_call<int (*)(void*)>("gtk_window_is_active");
    toolkit_message out;
    if (!get || !release || !title_of || !is_active)
        return out;
    for (void* message : messages_in_front_of(window)) {
        char* text = nullptr;
        char* secondary = nullptr;
        get(message, "text", &text, "secondary-text", &secondary, nullptr);
        std::string said = title_of(message) ? title_of(message) : "";
        for (const char* part : {text, secondary})
            if (part && *part)
                said += (said.empty() ? "" : ": ") + std::string(part);
        release(text);
        release(secondary);
        std::replace(said.begin(), said.end(), '\n', ' ');
        out.text = said;
        out.has_keyboard = is_active(message);
    }
    return out;
}

void cancel_dialog(wxDialog& dialog)
{
    static const auto respond = toolkit_call<void (*)(void*, int)>("gtk_dialog_response");
    constexpr int cancel = -6; // GTK_RESPONSE_CANCEL
    if (respond)
        for (void* message : messages_in_front_of(dialog))
            respond(message, cancel);
    if (dialog.IsModal())
        dialog.EndModal(wxID_CANCEL);
    else if (respond && is_a(dialog.GetHandle(), "GtkMessageDialog"))
        respond(dialog.GetHandle(), cancel);
}

bool shows_whole(const wxWindow& label)
{
    static const auto text_of = toolkit_call<const char* (*)(void*)>("gtk_label_get_text");
    static const auto layout_of = toolkit_call<void* (*)(void*)>("gtk_label_get_layout");
    static const auto is_ellipsized = toolkit_call<int (*)(void*)>("pango_layout_is_ellipsized");
    static const auto line_count = toolkit_call<int (*)(void*)>("pango_layout_get_line_count");
    static const auto pixel_size = toolkit_call<void (*)(void*, int*, int*)>("pango_layout_get_pixel_size");
    static const auto height_of = toolkit_call<int (*)(void*)>("gtk_widget_get_allocated_height");
    static const auto width_of = toolkit_call<int (*)(void*)>("gtk_widget_get_allocated_width");
    void* widget = label.GetHandle();
    if (!text_of || !layout_of || !is_ellipsized || !line_count || !pixel_size || !height_of || !width_of ||
        !is_a(widget, "GtkLabel") || !layout_of(widget))
        return false;
    void* layout = layout_of(widget);
    const std::string text = text_of(widget) ? text_of(widget) : "";
    int width = 0, height = 0;
    pixel_size(layout, &width, &height);
    return !is_ellipsized(layout) && line_count(layout) == 1 + std::count(text.begin(), text.end(), '\n') &&
           width <= width_of(widget) && height <= height_of(widget);
}

std::function<bool()> draw_anew(const wxWindow& window)
{
    static const auto clock_of = toolkit_call<void* (*)(void*)>("gtk_widget_get_frame_clock");
    static const auto frame_counter = toolkit_call<long long (*)(void*)>("gdk_frame_clock_get_frame_counter");
    static const auto queue_draw = toolkit_call<void (*)(void*)>("gtk_widget_queue_draw");
    void* widget = window.GetHandle();
    void* clock = clock_of && widget ? clock_of(widget) : nullptr;
    if (!clock || !frame_counter || !queue_draw)
        return [] { return true; };
    // The clock counts the frames it begins; each is laid out and drawn
    // whole before the event loop goes on.
    const long long before = frame_counter(clock);
    queue_draw(widget);
    return [clock, before] { return frame_counter(clock) > before; };
}

int distinct_colours(const wxImage& image, int limit)
{
    if (!image.IsOk())
        return 0;
    std::set<unsigned long> seen;
    const unsigned char* p = image.GetData();
    const long pixels = static_cast<long>(image.GetWidth()) * image.GetHeight();
    for (long i = 0; i < pixels && static_cast<int>(seen.size()) < limit; ++i, p += 3)
        seen.insert((static_cast<unsigned long>(p[0]) << 16) | (p[1] << 8) | p[2]);
    return static_cast<int>(seen.size());
}

} // namespace kv::desktop::testing
