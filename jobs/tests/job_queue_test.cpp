/*
 * Exercises job_queue. add_job queues jobs oldest first and posts a status notification through
 * the notification center. remove_job hands a worker the next job together with the generation of
 * the batch it belongs to. update_task_status and update_job_status feed progress, which
 * get_processing_stats turns into a percent of 12 steps per queued job. drain deletes waiting jobs
 * and starts a new generation, so reports from a job popped earlier are dropped. The sequence
 * tests show the numbers living in the injected sequence_source, which the queue takes from, reads
 * and stores into under its lock.
 */
#include "jobs/job_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "jobs/tests/counted_numbers.h"

using namespace kv::jobs;

namespace {

// Each job converts name to name + ".dng" with default options; the tests check only the input
// name.
std::unique_ptr<OstranaProcessingJob> make_job(const char* name)
{
    return std::make_unique<OstranaProcessingJob>(OstranaConversionOptionsObject(), wxFileName(name),
                                                  wxFileName(wxString(name) + ".dng"));
}

// The notification center posts through mq, so observers see status posts only when the test
// drains mq.
struct QueueFixture : ::testing::Test {
    kv::dispatch::main_queue mq;
    kv::appkit::notification_center nc{mq};
    kv::jobs::testing::counted_numbers numbers;
    // numbers.source() captures numbers by address, so the fixture's counter is what the queue
    // reads and changes. numbers is declared before q, so it already exists when q is built.
    job_queue q{nc, "test.JobQueue", numbers.source()};
    int status_posts = 0;
    void SetUp() override
    {
        // Every status post must name the queue as its sender; the count shows one post per added
        // job.
        nc.add_observer(status_notification, [this](const kv::appkit::notification& n) {
            EXPECT_EQ(n.sender, &q);
            ++status_posts;
        });
    }
};

TEST_F(QueueFixture, TwoJobsOneWorkerCountAndReset)
{
    q.add_job(make_job("a.raf"));
    q.add_job(make_job("b.raf"));
    EXPECT_EQ(q.total_jobs(), 2u);
    mq.drain();
    EXPECT_EQ(status_posts, 2);
    processing_stats s = q.get_processing_stats();
    EXPECT_EQ(s.percent, 0);
    EXPECT_EQ(s.completed, 0);
    EXPECT_EQ(s.total, 2);

    std::atomic<bool> cont{false};
    popped_job a = q.remove_job(cont);
    ASSERT_TRUE(a.job);
    EXPECT_TRUE(cont.load());                            // set under the pop's lock
    EXPECT_EQ(a.job->mInputFile.GetFullName(), "a.raf"); // oldest first
    // Progress is reported against the generation the pop returned, so it counts only toward the
    // batch that job came from.
    q.update_task_status(a.generation, 13);
    q.update_job_status(a.generation);
    s = q.get_processing_stats();
    // 13 of 24 is 54.17 percent, which rounds to 54.
    EXPECT_EQ(s.percent, 54); // 13 of 24 steps, rounded
    EXPECT_EQ(s.completed, 1);
    popped_job b = q.remove_job(cont);
    ASSERT_TRUE(b.job);
    q.update_task_status(b.generation, 13);
    q.update_job_status(b.generation);
    s = q.get_processing_stats();
    // Once every job of the batch has ended, the stats and the job count return to zero for the
    // next batch.
    EXPECT_EQ(s.percent, 0);
    EXPECT_EQ(s.completed, 0);
    EXPECT_EQ(s.total, 0);
    EXPECT_EQ(q.total_jobs(), 0u);
}

TEST_F(QueueFixture, PercentIsRoundedAndCappedAt100)
{
    q.add_job(make_job("a.raf"));
    q.add_job(make_job("b.raf"));
    std::atomic<bool> cont{false};
    popped_job a = q.remove_job(cont);
    struct {
        uint64_t add;
        int percent;
    } cases[] = {{1, 4}, {2, 13}, {3, 25}, {10, 67}, {14, 100}, {100, 100}};
    for (const auto& c : cases) {
        q.update_task_status(a.generation, c.add);
        EXPECT_EQ(q.get_processing_stats().percent, c.percent);
    }
}

TEST_F(QueueFixture, DrainDeletesWaitingJobsAndIgnoresTheOldBatch)
{
    q.add_job(make_job("a.raf"));
    q.add_job(make_job("b.raf"));
    q.add_job(make_job("c.raf"));
    std::atomic<bool> cont{false};
    popped_job running = q.remove_job(cont);
    bool ran_inside = false;
    // The callback runs inside drain, before drain returns, so a worker's flag can be cleared
    // together with the deletion.
    q.drain([&] {
        ran_inside = true;
        cont.store(false);
    });
    EXPECT_TRUE(ran_inside);
    EXPECT_EQ(q.total_jobs(), 0u);
    EXPECT_FALSE(cont.load());

    // Requeue before the running job ends: its late reports must not count.
    q.add_job(make_job("d.raf"));
    q.update_task_status(running.generation, 12);
    q.update_job_status(running.generation);
    processing_stats s = q.get_processing_stats();
    EXPECT_EQ(s.total, 1);
    EXPECT_EQ(s.completed, 0);
    EXPECT_EQ(s.percent, 0);

    // The semaphore still holds the wake-ups of the dropped jobs: a worker
    // wakes, finds d, then wakes and finds nothing.
    popped_job d = q.remove_job(cont);
    ASSERT_TRUE(d.job);
    EXPECT_EQ(d.job->mInputFile.GetFullName(), "d.raf");
    // The new job carries a new generation, which is what lets the queue tell the old batch's
    // reports from the new batch's.
    EXPECT_NE(d.generation, running.generation);
    // This pop consumes one of the wake-ups left behind by b and c, and returns an empty job
    // instead of blocking.
    EXPECT_FALSE(q.remove_job(cont).job);
}

// The numbers live in the source (the preferences store, which other
// processes take numbers from too): the queue hands it the increment and
// reads the next number there.
TEST_F(QueueFixture, SequenceNumbersAreTakenFromTheSource)
{
    EXPECT_EQ(q.sequence_start(), 1);
    EXPECT_EQ(q.get_sequence_start_and_increment(), 1);
    // Taking the number 1 advanced the source by the default increment of 1.
    EXPECT_EQ(numbers.next, 2); // the increment until one is set
    q.set_sequence_increment(5);
    EXPECT_EQ(q.sequence_start(), 2);
    EXPECT_EQ(q.sequence_start(), 2); // reading takes nothing
    // With increment 5 the take returns 2 and leaves 7 in the source; after the source jumps to
    // 40, the take returns 40 and leaves 45.
    EXPECT_EQ(q.get_sequence_start_and_increment(), 2);
    EXPECT_EQ(numbers.next, 7);
    numbers.next = 40; // another process took numbers meanwhile
    EXPECT_EQ(q.sequence_start(), 40);
    EXPECT_EQ(q.get_sequence_start_and_increment(), 40);
    EXPECT_EQ(q.sequence_start(), 45);
}

// A start set through the queue is the next number, and taking one leaves
// the start moved on by the increment in the source.
TEST_F(QueueFixture, SetSequenceStartIsTheNextNumberTaken)
{
    q.set_sequence_start(5);
    q.set_sequence_increment(2);
    EXPECT_EQ(numbers.next, 5); // stored at once
    EXPECT_EQ(q.sequence_start(), 5);
    EXPECT_EQ(q.get_sequence_start_and_increment(), 5);
    EXPECT_EQ(numbers.next, 7);
    EXPECT_EQ(q.sequence_start(), 7);
}

// Setting the start, reading and taking numbers go through the queue's
// lock: the source is never entered by two threads at once.
TEST(JobQueue, SetSequenceStartAndTakingNeverOverlap)
{
    kv::dispatch::main_queue mq;
    kv::appkit::notification_center nc{mq};
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    int next = 1;
    // Counts the callers inside the source; a second caller arriving while one is inside marks an
    // overlap.
    const auto enter = [&] {
        if (inside.fetch_add(1) != 0)
            overlapped = true;
    };
    job_queue q{nc, "test.JobQueue",
                sequence_source{[&](int increment) {
                                    enter();
                                    const int taken = std::exchange(next, next + increment);
                                    inside.fetch_sub(1);
                                    return taken;
                                },
                                [&] {
                                    enter();
                                    const int now = next;
                                    inside.fetch_sub(1);
                                    return now;
                                },
                                [&](int start) {
                                    enter();
                                    next = start;
                                    inside.fetch_sub(1);
                                }}};
    constexpr int rounds = 2000;
    // One thread sets starts while this thread takes numbers, so any path that entered the source
    // without the queue's lock would let the two meet.
    std::thread setter([&] {
        for (int i = 0; i < rounds; ++i)
            q.set_sequence_start(1000 * i);
    });
    std::vector<int> taken;
    for (int i = 0; i < rounds; ++i)
        taken.push_back(q.get_sequence_start_and_increment());
    setter.join();
    EXPECT_FALSE(overlapped.load());
    // After the race, setting 3 and then taking returns 3 and leaves 4, using the default
    // increment of 1.
    q.set_sequence_start(3);
    EXPECT_EQ(q.get_sequence_start_and_increment(), 3);
    EXPECT_EQ(q.sequence_start(), 4);
}

TEST_F(QueueFixture, ConcurrentProducersAndConsumersLoseNothing)
{
    constexpr int producers = 3, per_producer = 50, consumers = 3;
    std::atomic<int> taken{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < consumers; ++c)
        threads.emplace_back([&] {
            // Each consumer keeps popping and reporting a full job until a pop returns no job.
            std::atomic<bool> cont{false};
            for (;;) {
                popped_job p = q.remove_job(cont);
                if (!p.job)
                    return; // woken by the final wake()
                q.update_task_status(p.generation, 13);
                q.update_job_status(p.generation);
                ++taken;
            }
        });
    for (int p = 0; p < producers; ++p)
        threads.emplace_back([&] {
            for (int i = 0; i < per_producer; ++i)
                q.add_job(make_job("x.raf"));
        });
    for (int p = 0; p < producers; ++p)
        threads[consumers + p].join();
    // Waiting until every job has been taken before calling wake keeps the extra wake-ups from
    // ending a consumer while jobs are still queued.
    while (taken.load() < producers * per_producer)
        std::this_thread::yield();
    // One extra wake-up per consumer lets each blocked remove_job return with no job.
    q.wake(consumers);
    for (int c = 0; c < consumers; ++c)
        threads[c].join();
    EXPECT_EQ(q.total_jobs(), 0u);
    mq.drain();
    // 150 jobs added from three threads give 150 status posts once mq is drained.
    EXPECT_EQ(status_posts, producers * per_producer);
}

} // namespace
