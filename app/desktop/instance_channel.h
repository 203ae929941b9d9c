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
// removes both when it ends. A hand-over is
// the absolute paths, each ended by a NUL byte, then the end of the sender's
// writing; the window answers one byte: taken (once the window has taken the
// paths in) or closing (nothing taken: the window is going, the sender waits
// for it to end and becomes the window itself).
//
// The window listens and serves from the moment it becomes the window,
// before its toolkit has opened the display. Once a hand-over is whole, its
// sender hears at once, and again every second or so, that the window is
// there: starting (it listens before it is up: the hand-over is kept until
// it is) or there but not taken yet (it is up, its main thread has not
// come to it). Once the window is up it takes what it kept in the order it
// came, before any later hand-over, and answers taken as for any other. A
// whole hand-over is never dropped for slowness: it stays until the window
// takes it, refuses it (closing), or its sender gives up. While a question
// up in the window decides whether it goes (quitting or closing with images
// left), the main thread holds the hand-over instead: its sender hears wait,
// again every second or so while the question is up (said by the main
// thread, so a window that hangs there falls silent), then taken or closing
// once the question is answered.
//
// Neither side waits without a limit: the window drops a connection that
// does not finish writing its hand-over in time; a sender that hears nothing
// for its answer limit gives up (a stopped window's serving thread is
// stopped too), and a window that answers after its sender gave up takes
// nothing in. A sender told to wait waits for as long as its user answers,
// the answer limit after each word. A sender told the window is starting or
// there waits likewise, and no longer than its starting limit from the
// first such word: a window whose start hangs, or that never comes to the
// hand-over, is not waited for past that limit. A sender given a descriptor
// that becomes readable on a stop signal gives up as soon as it does,
// closing its connection: the window then takes nothing of it.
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
        still_starting, // a window kept the paths while starting and was not up by the starting limit
        not_taken,      // a window is up but did not take the paths by the starting limit
        interrupted,    // a stop signal came while waiting: nothing was handed over, this program ends
    };

    struct limits {
        // The window: from a connection to the end of its hand-over.
        std::chrono::milliseconds serve{3000};
        // The sender: from connecting to the window's first word, and from
        // each word to the next.
        std::chrono::milliseconds answer{6000};
        // The sender: waiting for a closing window to end (its running step
        // ends first).
        std::chrono::milliseconds closing{120000};
        // The sender: waiting for a window that is still starting, or up
        // but not taking the paths yet, from the first "starting" or
        // "there" it hears.
        std::chrono::milliseconds starting{120000};
        // The window: how often a sender whose hand-over is whole and not
        // yet answered hears "starting" or "there" again (as
        // still_holding_every).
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
    // `stop`, when not -1, is a descriptor that becomes readable on a stop
    // signal (and is not read here): the wait ends then, answering
    // `interrupted`.
    outcome start(const std::vector<std::string>& paths, const std::function<void()>& told_to_wait = {},
                  const std::function<void()>& told_starting = {}, int stop = -1);
    // Why start() answered `unavailable`: "" when it answered otherwise.
    const std::string& problem() const { return problem_; }

    // Takes hand-overs on a thread of its own; `on_paths` runs on that
    // thread for each with its ticket. The paths may be taken in only after
    // claim(ticket) said yes; the sender hears "taken" then, and "there"
    // every `limits::still_starting_every` until then. Throws
    // std::system_error when the thread cannot start. With `later`, the
    // window is still starting (a program serves from the moment it is the
    // window, before it is up): hand-overs are read as they come and kept,
    // their senders told "starting" at once and every
    // `limits::still_starting_every`, until open(). `on_paths` may be given
    // to open() instead.
    using paths_handler = std::function<void(std::vector<std::string> paths, uint64_t ticket)>;
    void serve(paths_handler on_paths, bool later = false);
    // The window is up: what was kept while it started goes to `on_paths`
    // (when given, it replaces serve()'s), in the order it came and before
    // any later hand-over. Kept hand-overs stay until they are claimed or
    // refused, or their senders give up.
    void open(paths_handler on_paths = {});
    // True once for a hand-over that may still be taken in; false when it
    // came too late, its sender gave up, or the window is closing.
    bool claim(uint64_t ticket);
    // The window cannot say yet whether it takes a hand-over (a question up
    // decides whether it goes): its sender hears "wait" and waits for
    // claim() or stop_accepting(), for as long as still_holding() tells it
    // to. False when the hand-over is no longer open (answered, or its
    // sender gave up).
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
        bool held = false;     // the sender was told to wait (the main thread says it again)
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
    // Tells the sender of a whole hand-over not answered yet that the
    // window is still starting, or there; one that has gone is dropped.
    void tell_there(connection& c);

    limits limits_;
    std::string problem_;
    socket_location where_;
    int listener_ = -1;
    int instance_lock_ = -1;
    appkit::file_identity socket_identity_;
    int wake_[2] = {-1, -1};
    std::thread thread_;

    // Shared between the serving thread and the window's thread.
    std::mutex mutex_;
    paths_handler on_paths_;
    std::vector<connection> connections_;
    uint64_t next_ticket_ = 1;
    bool accepting_ = true;
    bool open_ = true;
    bool stopping_ = false;
};

} // namespace kv::desktop
