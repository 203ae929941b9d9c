/*
 * Implements main_queue as a mutex-guarded deque whose blocks and post hook run with the lock
 * released, so they may post again. operation_queue is a list of owned operations, each started on
 * its own std::thread when it is added.
 */
#include "platform/dispatch/dispatch.h"

#include <system_error>

namespace kv::dispatch {

void main_queue::post(std::function<void()> block)
{
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        blocks_.push_back(std::move(block));
        // The hook is copied under the lock and called after the lock is released, so a hook that
        // posts or reads pending() does not deadlock.
        hook = hook_;
    }
    ready_.notify_all();
    if (hook)
        hook();
}

void main_queue::set_post_hook(std::function<void()> hook)
{
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

size_t main_queue::drain()
{
    size_t ran = 0;
    for (;;) {
        std::function<void()> block;
        {
            std::lock_guard lock(mutex_);
            // One block is taken per turn and run unlocked, so blocks posted while draining run in
            // this same call. An empty block still counts as run.
            if (blocks_.empty())
                return ran;
            block = std::move(blocks_.front());
            blocks_.pop_front();
        }
        if (block)
            block();
        ++ran;
    }
}

size_t main_queue::wait_and_drain(std::chrono::milliseconds timeout)
{
    {
        std::unique_lock lock(mutex_);
        // Returns at the timeout even when nothing was queued; drain() then runs nothing and
        // returns 0.
        ready_.wait_for(lock, timeout, [this] { return !blocks_.empty(); });
    }
    return drain();
}

size_t main_queue::pending() const
{
    std::lock_guard lock(mutex_);
    return blocks_.size();
}

operation_queue::~operation_queue()
{
    cancel_all();
    wait_until_all_finished();
}

bool operation_queue::add(std::unique_ptr<operation> op)
{
    if (!op)
        return false;
    std::lock_guard lock(mutex_);
    // Room is reserved before the thread starts, so the push_back after it cannot throw while a
    // joinable std::thread is held, which would end the program.
    entries_.reserve(entries_.size() + 1);
    auto e = std::make_unique<entry>();
    operation* raw = op.get();
    e->op = std::move(op);
    try {
        e->thread = std::thread([raw] { raw->main(); });
    } catch (const std::system_error&) {
        return false;
    }
    entries_.push_back(std::move(e));
    return true;
}

size_t operation_queue::operation_count() const
{
    std::lock_guard lock(mutex_);
    return entries_.size();
}

void operation_queue::for_each(const std::function<void(operation&)>& fn)
{
    std::lock_guard lock(mutex_);
    for (auto& e : entries_)
        fn(*e->op);
}

void operation_queue::cancel_all()
{
    for_each([](operation& op) { op.cancel(); });
}

void operation_queue::wait_until_all_finished()
{
    // join_mutex_ keeps two callers from joining the same thread at once. A joined thread is no
    // longer joinable, so later calls skip it, and an operation that waits from its own body skips
    // its own thread.
    std::lock_guard join_lock(join_mutex_);
    std::vector<std::thread*> threads;
    {
        std::lock_guard lock(mutex_);
        for (auto& e : entries_)
            threads.push_back(&e->thread);
    }
    // Joining outside the lock lets a finishing body still reach for_each.
    for (auto* t : threads)
        if (t->joinable() && t->get_id() != std::this_thread::get_id())
            t->join();
}

} // namespace kv::dispatch
