/*
 * Tests the dispatch kit. serial_queue must keep a shared counter exact across threads mixing sync
 * and async. main_queue must run posted blocks in order on the draining thread, wake a waiter on
 * post, and call its hook on the poster after queuing. operation_queue must cancel and join its
 * operations more than once, and job_semaphore must count its signals.
 */
#include "platform/dispatch/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using kv::dispatch::main_queue;
using kv::dispatch::operation;
using kv::dispatch::operation_queue;
using kv::dispatch::serial_queue;

namespace {

TEST(SerialQueue, SyncReturnsAndBlocksAreSerialised)
{
    serial_queue q("test.JobQueue");
    EXPECT_EQ(q.label(), "test.JobQueue");
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                // Odd iterations use async and even ones sync, so both paths contend for the one
                // lock; 4 threads times 1000 increments reach 4000 only if no increment is lost.
                if (i % 2)
                    q.async([&] { ++counter; });
                else
                    q.sync([&] { ++counter; });
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(q.sync([&] { return counter; }), 4000);
}

TEST(MainQueue, PostNeverBlocksAndDrainRunsInOrderOnTheCaller)
{
    main_queue mq;
    std::vector<int> seen;
    std::thread poster([&] {
        for (int i = 0; i < 100; ++i)
            mq.post([&seen, i] { seen.push_back(i); });
    });
    poster.join();
    EXPECT_EQ(mq.pending(), 100u);
    // A block that posts another one: the drain runs that too.
    mq.post([&] { mq.post([&] { seen.push_back(100); }); });
    // 102 is the 100 blocks, the block that posts, and the block it posts, which the same drain
    // runs.
    EXPECT_EQ(mq.drain(), 102u);
    ASSERT_EQ(seen.size(), 101u);
    for (int i = 0; i <= 100; ++i)
        EXPECT_EQ(seen[i], i);
    EXPECT_EQ(mq.wait_and_drain(1ms), 0u);
}

TEST(MainQueue, WaitWakesOnPost)
{
    main_queue mq;
    std::atomic<bool> ran{false};
    std::thread poster([&] { mq.post([&] { ran = true; }); });
    size_t n = 0;
    // Loops because wait_and_drain returns 0 at the timeout if the poster has not posted yet.
    while (n == 0)
        n = mq.wait_and_drain(1000ms);
    poster.join();
    EXPECT_TRUE(ran);
}

TEST(MainQueue, PostHookRunsAfterTheBlockIsQueuedOnThePoster)
{
    main_queue mq;
    std::atomic<int> hooked{0};
    std::atomic<size_t> pending_in_hook{0};
    std::thread::id hook_thread;
    mq.set_post_hook([&] {
        // The block is already queued: a drain scheduled here finds it.
        pending_in_hook = mq.pending();
        hook_thread = std::this_thread::get_id();
        ++hooked;
    });
    std::thread::id poster_id;
    std::thread poster([&] {
        poster_id = std::this_thread::get_id();
        mq.post([] {});
    });
    poster.join();
    EXPECT_EQ(hooked, 1);
    EXPECT_EQ(pending_in_hook, 1u);
    EXPECT_EQ(hook_thread, poster_id);
    // After the hook is cleared the next post calls nothing, so the count stays 1 and two blocks
    // remain to drain.
    mq.set_post_hook({});
    mq.post([] {});
    EXPECT_EQ(hooked, 1);
    EXPECT_EQ(mq.drain(), 2u);
}

struct waiting_op : operation {
    kv::dispatch::job_semaphore& sem;
    std::atomic<int>& wakeups;
    waiting_op(kv::dispatch::job_semaphore& s, std::atomic<int>& w) : sem(s), wakeups(w) { }
    void main() override
    {
        // The flag is checked only between waits, so a worker blocked in sem.wait() needs a signal
        // after cancel_all before it can end.
        while (!is_cancelled()) {
            sem.wait();
            ++wakeups;
        }
    }
};

TEST(OperationQueue, CancelSignalJoinIsIdempotent)
{
    kv::dispatch::job_semaphore sem(0);
    std::atomic<int> wakeups{0};
    operation_queue q;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(q.add(std::make_unique<waiting_op>(sem, wakeups)));
    EXPECT_EQ(q.operation_count(), 3u);
    q.cancel_all();
    // One signal per worker, so every worker blocked in sem.wait() can wake, see the cancel and
    // end before the join.
    sem.signal(3);
    q.wait_until_all_finished();
    // The second call finds no joinable thread and returns at once.
    q.wait_until_all_finished();
    EXPECT_LE(wakeups.load(), 3); // a worker that saw the cancel first never waited
    int cancelled = 0;
    q.for_each([&](operation& op) { cancelled += op.is_cancelled(); });
    EXPECT_EQ(cancelled, 3);
    EXPECT_FALSE(q.add(nullptr));
}

TEST(Semaphore, CountsSignals)
{
    kv::dispatch::job_semaphore sem(0);
    EXPECT_FALSE(sem.wait_for(1ms));
    sem.signal(2);
    EXPECT_TRUE(sem.wait_for(1ms));
    EXPECT_TRUE(sem.wait_for(1ms));
    EXPECT_FALSE(sem.wait_for(1ms));
}

} // namespace
