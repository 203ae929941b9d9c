#include "app/desktop/tests/gui_test_support.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/window.h>

extern char** environ;

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KV_THREAD_SANITIZER 1
#endif
#endif

namespace kv::desktop::testing {

namespace {

constexpr const char* xvfb = "/usr/bin/Xvfb";

struct gui_session {
    std::string reason;
    pid_t server = -1;
    wxGUIEventLoop* loop = nullptr;

    gui_session()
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
        if (server > 0) {
            ::kill(server, SIGTERM);
            ::waitpid(server, nullptr, 0);
        }
    }

    bool start_server()
    {
        const x_server started = start_x_server();
        if (started.display.empty()) {
            reason = started.reason;
            return false;
        }
        server = started.pid;
        ::setenv("DISPLAY", started.display.c_str(), 1);
        return true;
    }
};

gui_session& session()
{
    static gui_session s;
    return s;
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

x_server start_x_server()
{
    x_server out;
    // -displayfd picks a free display and writes its number to the pipe.
    int fds[2];
    if (::pipe(fds) != 0) {
        out.reason = "no pipe for Xvfb";
        return out;
    }
    const std::string fd = std::to_string(fds[1]);
    const char* args[] = {xvfb,           "-displayfd", fd.c_str(), "-screen",  "0",
                          "1400x1000x24", "-nolisten",  "tcp",      "-noreset", nullptr};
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

std::string gui_unavailable_reason()
{
    return session().reason;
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

wxImage screenshot(wxWindow* window, const std::string& path)
{
    window->Raise();
    window->Refresh();
    window->Update();
    settle();
    const wxRect r = window->GetScreenRect();
    if (r.width <= 0 || r.height <= 0)
        return {};
    wxBitmap bitmap(r.width, r.height, 24);
    {
        wxMemoryDC memory(bitmap);
        wxScreenDC screen;
        memory.Blit(0, 0, r.width, r.height, &screen, r.x, r.y);
    }
    wxImage image = bitmap.ConvertToImage();
    if (!path.empty())
        image.SaveFile(path, wxBITMAP_TYPE_PNG);
    return image;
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
