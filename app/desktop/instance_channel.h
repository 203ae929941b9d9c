#pragma once
// One window per user and display. A kelvane-desktop started while a window
// is open (a file manager's "Open With" starts one per click) hands its
// paths to that window, which takes them in as files handed over by another
// program, and ends; with no window open it becomes the window.
//
// The window listens on a Unix socket in the user's runtime folder
// ($XDG_RUNTIME_DIR, else a folder of the user's own under /tmp, mode
// 0700); the socket is 0600 and only the same user is served. A lock file
// beside the socket makes "is a window there, else become it" one step for
// programs starting at the same moment. A hand-over is the absolute paths,
// each ended by a NUL byte; the window answers one byte once it has queued
// them.
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace kv::desktop {

class instance_channel {
public:
    enum class outcome {
        handed_over, // a window took the paths: this program ends
        listening,   // this program is the window (serve() once it is up)
        unavailable, // no runtime folder or socket: this program is a window of its own
    };

    // The socket for this user and display ("" when no folder is usable).
    static std::string socket_path(const std::string& display);

    explicit instance_channel(std::string socket_path) : path_(std::move(socket_path)) { }
    ~instance_channel(); // stops serving; the socket goes with the window
    instance_channel(const instance_channel&) = delete;
    instance_channel& operator=(const instance_channel&) = delete;

    // Hands `paths` (file-system bytes; relative ones are made absolute
    // here) to the window that listens, or starts listening.
    outcome start(const std::vector<std::string>& paths);
    // Takes hand-overs on a thread of its own; `on_paths` runs on that
    // thread for each, before the sender is answered.
    void serve(std::function<void(std::vector<std::string>)> on_paths);

private:
    void serve_loop();
    void take(int connection);

    std::string path_;
    int listener_ = -1;
    unsigned long socket_inode_ = 0;
    int wake_[2] = {-1, -1};
    std::function<void(std::vector<std::string>)> on_paths_;
    std::thread thread_;
};

} // namespace kv::desktop
