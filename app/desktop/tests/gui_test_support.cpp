#include "app/desktop/tests/gui_test_support.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/utils.h>
#include <wx/window.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

extern char** environ;

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KV_THREAD_SANITIZER 1
#endif
#endif

namespace kv::desktop::testing {

namespace {

constexpr const char* xvfb = "/usr/bin/Xvfb";
constexpr const char* openbox = "/usr/bin/openbox";

struct gui_session {
    std::string reason;
    pid_t server = -1;
    pid_t manager = -1;
    bool managed_windows; // under a window manager
    wxSize screen;
    wxGUIEventLoop* loop = nullptr;

    gui_session(bool with_manager, const wxSize& screen_size) : managed_windows(with_manager), screen(screen_size)
    {
#if defined(__SANITIZE_THREAD__) || defined(KV_THREAD_SANITIZER)
        reason = "the window toolkit is not built for ThreadSanitizer; the desktop windows are not tested here";
        return;
#endif
        if (::access(xvfb, X_OK) != 0) {
            reason = "Xvfb is not installed (package xvfb); the desktop windows are not tested";
            return;
        }
        if (!start_server())
            return;
        if (managed_windows) {
            const window_manager started = start_window_manager(std::getenv("DISPLAY"));
            if (started.pid < 0) {
                reason = started.reason;
                return;
            }
            manager = started.pid;
        }
        // Nothing of the desktop's session may reach the windows under test.
        ::setenv("NO_AT_BRIDGE", "1", 1);
        ::setenv("GDK_BACKEND", "x11", 1);
        ::unsetenv("WAYLAND_DISPLAY");
        ::setenv("GTK_THEME", "Adwaita", 1);
        wxApp::SetInstance(new wxApp);
        static int argc = 1;
        static char name[] = "app_desktop_tests";
        static char* argv[] = {name, nullptr};
        if (!wxEntryStart(argc, argv)) {
            reason = "the window toolkit did not start on the private X server";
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
    }

    ~gui_session()
    {
        if (manager > 0) {
            ::kill(manager, SIGTERM);
            ::waitpid(manager, nullptr, 0);
        }
        if (server > 0) {
            ::kill(server, SIGTERM);
            ::waitpid(server, nullptr, 0);
        }
    }

    bool start_server()
    {
        const x_server started = start_x_server(screen);
        if (started.display.empty()) {
            reason = started.reason;
            return false;
        }
        server = started.pid;
        ::setenv("DISPLAY", started.display.c_str(), 1);
        return true;
    }
};

gui_session& session(bool window_manager, const wxSize& screen)
{
    static gui_session s(window_manager, screen);
    return s;
}

// Whether a window manager manages the display: it holds the manager
// selection of screen 0 and has named its check window on the root.
bool managed(Display* display)
{
    if (XGetSelectionOwner(display, XInternAtom(display, "WM_S0", False)) == None)
        return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const int rc =
        XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False),
                           0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data);
    if (data)
        XFree(data);
    return rc == Success && type == XA_WINDOW && count == 1;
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

x_server start_x_server(const wxSize& screen)
{
    x_server out;
    // -displayfd picks a free display and writes its number to the pipe.
    int fds[2];
    if (::pipe(fds) != 0) {
        out.reason = "no pipe for Xvfb";
        return out;
    }
    const std::string fd = std::to_string(fds[1]);
    const std::string size = std::to_string(screen.x) + "x" + std::to_string(screen.y) + "x24";
    const char* args[] = {xvfb,         "-displayfd", fd.c_str(), "-screen",  "0",
                          size.c_str(), "-nolisten",  "tcp",      "-noreset", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, xvfb, &actions, nullptr, const_cast<char**>(args), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        out.reason = "Xvfb did not start";
        return out;
    }
    out.pid = pid;
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(fds[0]);
    if (number.empty()) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        out.pid = -1;
        out.reason = "Xvfb did not report its display";
        return out;
    }
    out.display = ":" + number;
    return out;
}

window_manager start_window_manager(const std::string& display)
{
    window_manager out;
    if (::access(openbox, X_OK) != 0) {
        out.reason = "openbox is not installed (package openbox); the windows are not tested under a window manager";
        return out;
    }
    Display* x = XOpenDisplay(display.c_str());
    if (!x) {
        out.reason = "the X server " + display + " cannot be reached";
        return out;
    }
    const std::string variable = "DISPLAY=" + display;
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "DISPLAY=", 8) != 0)
            env.push_back(*e);
    env.push_back(const_cast<char*>(variable.c_str()));
    env.push_back(nullptr);
    const char* args[] = {openbox, "--sm-disable", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, openbox, &actions, nullptr, const_cast<char**>(args), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        XCloseDisplay(x);
        out.reason = "openbox did not start";
        return out;
    }
    // Until it manages the display (the deadline only ends a broken setup).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!managed(x)) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid || std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            XCloseDisplay(x);
            out.reason = "openbox did not take over the X server " + display;
            return out;
        }
        ::usleep(2000);
    }
    XCloseDisplay(x);
    out.pid = pid;
    return out;
}

namespace {

// Whether `w`, mapped, is or holds a mapped window titled `title`.
bool holds_window(Display* display, Window w, const std::string& title)
{
    XWindowAttributes a;
    if (!XGetWindowAttributes(display, w, &a) || a.map_state != IsViewable)
        return false;
    char* name = nullptr;
    const bool found = XFetchName(display, w, &name) && name && title == name;
    if (name)
        XFree(name);
    if (found)
        return true;
    Window root = None, parent = None, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, w, &root, &parent, &children, &count))
        return false;
    bool held = false;
    for (unsigned i = 0; i < count && !held; ++i)
        held = holds_window(display, children[i], title);
    if (children)
        XFree(children);
    return held;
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

std::string gui_unavailable_reason(bool window_manager, const wxSize& screen)
{
    const gui_session& s = session(window_manager, screen);
    if (!s.reason.empty())
        return s.reason;
    if (s.managed_windows != window_manager)
        return window_manager ? "this test program's windows run without a window manager: run this test on its own"
                              : "this test program's windows run under a window manager: run this test on its own";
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
    return screenshot(window->GetScreenRect(), path);
}

wxImage screenshot(const wxRect& r, const std::string& path)
{
    if (r.width <= 0 || r.height <= 0)
        return {};
    wxBitmap bitmap(r.width, r.height, 24);
    {
        wxMemoryDC memory(bitmap);
        wxScreenDC screen;
        memory.Blit(0, 0, r.width, r.height, &screen, r.x, r.y);
    }
    wxImage image = bitmap.ConvertToImage();
    if (!path.empty() && !image.SaveFile(path, wxBITMAP_TYPE_PNG))
        ADD_FAILURE() << "the screenshot could not be saved as " << path;
    return image;
}

std::string screenshot_folder(const std::string& own)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path kept = fs::current_path(error) / "screenshots";
    if (!error) {
        fs::create_directories(kept, error);
        if (!error && fs::is_directory(kept, error) && ::access(kept.c_str(), W_OK | X_OK) == 0)
            return kept.string();
    }
    const fs::path fallback = fs::path(own) / "screenshots";
    fs::create_directories(fallback);
    return fallback.string();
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
