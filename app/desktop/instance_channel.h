#pragma once
// One window per user, display and preferences store. A kelvane-desktop
// started while such a window is open (a file manager's "Open With" starts
// one per click) hands its paths to that window, which takes them in as
// files handed over by another program, and ends; with no window open it
// becomes the window. A window on another store is never handed anything:
// its settings are not the ones asked for.
//
// The window listens on a Unix socket in the user's runtime folder
// ($XDG_RUNTIME_DIR, else a folder of the user's own under /tmp, mode
// 0700). The folder is opened once and held open, and is checked on what
// was opened; the socket and the lock file are made, reached, checked and
// removed through it alone, so the folder's path, whatever its length, is
// never followed again after the check: a folder put in its place (by
// another user who can write its parent) gets nothing. The socket is 0600,
// only the same user is served, and a program hands its paths only to a
// listener of its own user. The window holds a lock file beside the socket
// for as long as it lives, so a program starting at the same moment, or
// while a window is closing, knows that a window is still there; the window
// removes both when it ends. A hand-over is the absolute paths, each ended
// by a NUL byte, then the end of the sender's writing; the window answers
// one byte: taken (once the window has taken the paths in) or closing
// (nothing taken: the window is going, the sender waits for it to end and
// becomes the window itself). While a question up in the window decides
// whether it goes (quitting or closing with images left), it answers wait
// first, says wait again every second or so while the question is up, then
// answers taken or closing once the question is answered. While the window
// is still starting (it listens before it is up), it reads each hand-over
// as it comes, answers starting at once and again every second or so, and
// keeps it until it is up; it then takes what it kept in the order it came,
// before any later hand-over, and answers taken as for any other.
//
// Neither side waits without a limit: the window serves every connection at
// once and drops one that does not finish its hand-over in time; a sender
// that hears nothing in time gives up, and a window that answers after its
// sender gave up takes nothing in. A sender told to wait waits for as long
// as its user answers, but no longer than the answer limit after the
// window's last word: a window that stopped or hung is not waited for. A
// sender told the window is starting waits likewise, and no longer than its
// starting limit in all: the window's serving thread says "starting", so a
// window stopped while it starts falls silent, and one whose start hangs is
// not waited for past that limit.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/un.h>

#include "platform/appkit/file_attributes.h"
#include "platform/appkit/trusted_paths.h"

namespace kv::desktop {

// Where a socket lies: its folder, opened once and held, and its name
// there. The folder's parent is reached from open folders, a component at a
// time, through a link only when the link is the user's or root's (as the
// trust rule walks, platform/appkit/trusted_paths.h); the folder itself is
// opened in it without following a link, and used only when what was opened
// is a folder of this user's own that only they can enter. The socket is
// reached by its name in the open folder ("/proc/self/fd/N/NAME"), so a
// folder with a long path holds one too.
class socket_location {
public:
    socket_location() = default;
    // The folder of the socket `path`; with `make`, a missing folder is made
    // (private to the user) first.
    explicit socket_location(std::string path, bool make = false);
    bool is_open() const { return folder_.get() >= 0; }
    // Why the folder is not open: the folder, and what is wrong with it.
    const std::string& problem() const { return problem_; }
    int folder() const { return folder_.get(); }
    const std::string& path() const { return path_; }
    const std::string& name() const { return name_; }
    // The address to bind or connect to; false when the folder is not open
    // or even the short name does not fit.
    bool address(sockaddr_un* a) const;

private:
    std::string path_;
    std::string name_;
    appkit::unique_fd folder_;
    std::string problem_;
};

class instance_channel {
public:
    enum class outcome {
        handed_over,    // a window took the paths: this program ends
        listening,      // this program is the window (serve() once it is up)
        unavailable,    // no runtime folder or socket, or a relative path where the working folder
                        // has no name: this program is a window of its own (problem() says why)
        no_answer,      // a window is there but took nothing in time: this program ends, saying so
        window_closing, // a window is closing and did not end in time: this program ends, saying so
    };

    struct limits {
        // The window: from a connection to its answer.
        std::chrono::milliseconds serve{3000};
        // The sender: from connecting to the window's answer, and from each
        // "wait" to the window's next word.
        std::chrono::milliseconds answer{6000};
        // The sender: waiting for a closing window to end (its running step
        // ends first).
        std::chrono::milliseconds closing{120000};
        // The sender: waiting for a window that is still starting, from the
        // first "starting" it hears.
        std::chrono::milliseconds starting{120000};
        // The window: how often a sender kept while it starts hears
        // "starting" again (as still_holding_every).
        std::chrono::milliseconds still_starting_every{1000};
    };

    // The socket's file name for this display and preferences store (the
    // store's path resolved, so two spellings of one file are one store).
    static std::string socket_name(const std::string& display, const std::string& store);
    // The socket in the runtime folder, its folder open: $XDG_RUNTIME_DIR,
    // else `shared`/kelvane-<uid>, made when missing. Not open when neither
    // is a folder of this user's own that only they can enter; problem()
    // then says why the second is not.
    static socket_location runtime_socket(const std::string& display, const std::string& store,
                                          const std::string& shared = "/tmp");

    explicit instance_channel(socket_location where) : instance_channel(std::move(where), limits{}) { }
    instance_channel(socket_location where, limits l) : limits_(l), where_(std::move(where)) { }
    ~instance_channel(); // stops serving; the socket goes with the window
    instance_channel(const instance_channel&) = delete;
    instance_channel& operator=(const instance_channel&) = delete;

    // Hands `paths` (file-system bytes; relative ones are made absolute
    // here) to the window that listens, or starts listening. `told_to_wait`
    // runs once when the window holds the hand-over until its question is
    // answered; `told_starting` once when the window keeps it until it is up.
    outcome start(const std::vector<std::string>& paths, const std::function<void()>& told_to_wait = {},
                  const std::function<void()>& told_starting = {});
    // Why start() answered `unavailable`: "" when it answered otherwise.
    const std::string& problem() const { return problem_; }

    // Takes hand-overs on a thread of its own; `on_paths` runs on that
    // thread for each with its ticket. The paths may be taken in only after
    // claim(ticket) said yes; the sender hears "taken" then. Throws
    // std::system_error when the thread cannot start. With `later`, the
    // window is still starting (a program learns whether it has the thread
    // before its window is up): hand-overs are read as they come and kept,
    // their senders told "starting" at once and every
    // `limits::still_starting_every`, until open().
    void serve(std::function<void(std::vector<std::string> paths, uint64_t ticket)> on_paths, bool later = false);
    // The window is up: what was kept while it started goes to `on_paths`,
    // in the order it came and before any later hand-over, and from then on
    // has the window's limit to be claimed, as any other hand-over.
    void open();
    // True once for a hand-over that may still be taken in; false when it
    // came too late, its sender gave up, or the window is closing.
    bool claim(uint64_t ticket);
    // The window cannot say yet whether it takes a hand-over (a question up
    // decides whether it goes): its sender hears "wait" and waits for
    // claim() or stop_accepting(), for as long as still_holding() tells it
    // to. False when the hand-over is no longer open (answered, or dropped
    // for taking too long).
    bool hold(uint64_t ticket);
    // The window's thread is there and its question still up: every held
    // sender hears "wait" again. Called every `still_holding_every` while
    // any is held; a sender that hears nothing for its answer limit gives up.
    void still_holding();
    static constexpr std::chrono::milliseconds still_holding_every{1000};
    // The window is closing: hand-overs not yet claimed and every later one
    // are answered "closing". Idempotent.
    void stop_accepting();
    // The process ends at once, undoing nothing else (a third stop signal):
    // its socket and its lock file go now, as when the channel goes. Any
    // thread, while the channel lives; the lock goes with the process.
    void remove_files() const;

private:
    enum class decision { pending, taken, refused };
    struct connection {
        int fd = -1;
        std::chrono::steady_clock::time_point deadline;
        std::string bytes;
        uint64_t ticket = 0; // 0 while reading
        decision state = decision::pending;
        bool held = false;     // the sender was told to wait
        bool starting = false; // whole, kept until the window is up
    };

    // Takes the lock when no window holds it; false when the lock file
    // cannot be opened.
    bool take_lock();
    void release_lock();
    // Each only when it is the one this channel made.
    void remove_socket() const;
    void remove_lock_file() const;
    bool listen_here(const sockaddr_un& address);
    std::string lock_name() const { return where_.name() + ".lock"; }
    void serve_loop();
    void wake();
    // Reads what arrived; true when the connection stays open.
    bool read_from(connection& c);
    void answer_and_close(connection& c, char answer);
    // Tells a kept sender the window is still starting; one that has gone
    // is dropped.
    void tell_starting(connection& c);

    limits limits_;
    std::string problem_;
    socket_location where_;
    int listener_ = -1;
    int instance_lock_ = -1;
    appkit::file_identity socket_identity_;
    int wake_[2] = {-1, -1};
    std::function<void(std::vector<std::string>, uint64_t)> on_paths_;
    std::thread thread_;

    // Shared between the serving thread and the window's thread.
    std::mutex mutex_;
    std::vector<connection> connections_;
    uint64_t next_ticket_ = 1;
    bool accepting_ = true;
    bool open_ = true;
    bool stopping_ = false;
};

} // namespace kv::desktop
