#pragma once
// Our stand-in for the dispatch and operation-queue kits.
//
// serial_queue:       one lock around blocks of work; sync() runs a block and
//                     returns its result, async() runs it without handing a
//                     result back. Blocks never nest (a block that calls
//                     sync() on its own queue deadlocks, as it would with the
//                     kit). Blocks run in the order callers reach the lock.
// job_semaphore:      a counting semaphore, initial count chosen at creation.
// main_queue:         an unbounded queue of blocks drained by the front end's
//                     main loop; post() never blocks and may be called from
//                     any thread. A front end whose loop sleeps in its own
//                     toolkit gives it a post hook that schedules a drain.
// operation:          a body run on its own thread, with a cancelled flag.
// operation_queue:    owns operations, starts each on add(), cancels them all,
//                     and waits for all of them; stopping is idempotent.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

namespace kv::dispatch {

class serial_queue {
public:
    explicit serial_queue(std::string label = {}) : label_(std::move(label)) { }
    serial_queue(const serial_queue&) = delete;
    serial_queue& operator=(const serial_queue&) = delete;

    template <typename Fn>
    auto sync(Fn&& fn) -> decltype(fn())
    {
        std::lock_guard lock(mutex_);
        return fn();
    }

    // Runs the block under the lock on the calling thread. The caller does
    // not get a result; the block's effects are visible to every later
    // sync() or async() on this queue.
    template <typename Fn>
    void async(Fn&& fn)
    {
        std::lock_guard lock(mutex_);
        fn();
    }

    const std::string& label() const { return label_; }

private:
    std::mutex mutex_;
    std::string label_;
};

class job_semaphore {
public:
    explicit job_semaphore(std::ptrdiff_t initial = 0) : sem_(initial) { }
    void signal(std::ptrdiff_t n = 1) { sem_.release(n); }
    void wait() { sem_.acquire(); }
    bool wait_for(std::chrono::milliseconds timeout) { return sem_.try_acquire_for(timeout); }

private:
    std::counting_semaphore<> sem_;
};

class main_queue {
public:
    void post(std::function<void()> block);

    // Called on the posting thread after every post, outside the queue's
    // lock (may be empty). Set it before anything posts and clear it once
    // every poster has ended.
    void set_post_hook(std::function<void()> hook);

    // Runs every block queued so far (and the ones they queue) on the
    // calling thread; returns how many ran.
    size_t drain();
    // Waits up to the timeout for a block, then drains. Returns how many ran.
    size_t wait_and_drain(std::chrono::milliseconds timeout);
    size_t pending() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> blocks_;
    std::function<void()> hook_;
};

class operation {
public:
    virtual ~operation() = default;
    virtual void main() = 0;
    // Marks the operation cancelled; the body sees it through is_cancelled().
    virtual void cancel() { cancelled_.store(true); }
    bool is_cancelled() const { return cancelled_.load(); }

private:
    std::atomic<bool> cancelled_{false};
};

class operation_queue {
public:
    operation_queue() = default;
    operation_queue(const operation_queue&) = delete;
    operation_queue& operator=(const operation_queue&) = delete;
    ~operation_queue(); // cancels and joins what is left

    // Takes the operation and starts its body on a new thread. Returns false
    // (and drops the operation) when the thread cannot be started.
    bool add(std::unique_ptr<operation> op);
    size_t operation_count() const;
    void for_each(const std::function<void(operation&)>& fn);
    void cancel_all();
    // Joins every operation's thread; idempotent.
    void wait_until_all_finished();

private:
    struct entry {
        std::unique_ptr<operation> op;
        std::thread thread;
    };
    mutable std::mutex mutex_;
    std::mutex join_mutex_;
    std::vector<std::unique_ptr<entry>> entries_;
};

} // namespace kv::dispatch
