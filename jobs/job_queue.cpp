/*
 * Keeps queued jobs in a FIFO guarded by a serial queue, counts jobs and progress tasks per batch,
 * and wakes workers through a semaphore signalled once per added job. Workers block in remove_job,
 * record the batch generation, and report progress with it; reports from an older generation are
 * dropped, and drain starts a new one.
 */
#include "jobs/job_queue.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace kv::jobs {

job_queue::job_queue(appkit::notification_center& notifications, std::string label, sequence_source numbers)
    : notifications_(notifications), lock_(std::move(label)), numbers_(std::move(numbers))
{ }

job_queue::~job_queue() = default;

void job_queue::add_job(std::unique_ptr<OstranaProcessingJob> job)
{
    // A null job is ignored: nothing is counted, posted or signalled.
    if (!job)
        return;
    lock_.sync([&] {
        total_jobs_ += 1;
        total_tasks_ += tasks_per_job;
        fifo_.push_back(std::move(job));
    });
    notifications_.post({status_notification, this, {}});
    // Signalled only after the push, so the woken worker's pop finds the job.
    sema_.signal();
}

popped_job job_queue::remove_job(std::atomic<bool>& continue_flag)
{
    sema_.wait();
    return lock_.sync([&] {
        popped_job p;
        // A wake-up with nothing queued, as from wake() when stopping, yields an empty job.
        if (fifo_.empty())
            return p;
        p.job = std::move(fifo_.front());
        fifo_.pop_front();
        p.generation = generation_;
        continue_flag.store(true);
        return p;
    });
}

void job_queue::update_task_status(uint64_t generation, uint64_t n)
{
    lock_.async([&] {
        if (generation == generation_)
            tasks_completed_ += n;
    });
}

void job_queue::update_job_status(uint64_t generation)
{
    lock_.async([&] {
        if (generation != generation_)
            return;
        jobs_completed_ += 1;
        // The batch's last job resets all four counters, so the next added job starts a fresh
        // batch.
        if (jobs_completed_ >= total_jobs_)
            reset_counters();
    });
}

uint64_t job_queue::total_jobs()
{
    return lock_.sync([&] { return total_jobs_; });
}

processing_stats job_queue::get_processing_stats()
{
    return lock_.sync([&] {
        processing_stats s;
        if (total_tasks_ > 0) {
            // For example, 5 of 12 tasks gives round(41.67) = 42; the cap holds it at 100 when
            // more tasks are reported than were counted.
            double p = std::round(100.0 * static_cast<double>(tasks_completed_) / static_cast<double>(total_tasks_));
            s.percent = static_cast<int>(std::min(p, 100.0));
        }
        s.completed = static_cast<int>(std::min<uint64_t>(jobs_completed_, INT_MAX));
        s.total = static_cast<int>(std::min<uint64_t>(total_jobs_, INT_MAX));
        return s;
    });
}

int job_queue::get_sequence_start_and_increment()
{
    return lock_.sync([&] { return numbers_.take(sequence_increment_); });
}

int job_queue::sequence_start()
{
    return lock_.sync([&] { return numbers_.read(); });
}

void job_queue::set_sequence_start(int start)
{
    lock_.sync([&] { numbers_.store(start); });
}

void job_queue::set_sequence_increment(int increment)
{
    lock_.sync([&] { sequence_increment_ = increment; });
}

void job_queue::drain(const std::function<void()>& inside_lock)
{
    std::deque<std::unique_ptr<OstranaProcessingJob>> dropped;
    lock_.sync([&] {
        // Swapping the jobs out lets them be destroyed after the lock is released.
        dropped.swap(fifo_);
        reset_counters();
        generation_ += 1;
        if (inside_lock)
            inside_lock();
    });
    // Oldest first, as they were queued; destroyed outside the lock.
    while (!dropped.empty())
        dropped.pop_front();
}

void job_queue::wake(size_t n)
{
    if (n)
        sema_.signal(static_cast<std::ptrdiff_t>(n));
}

uint64_t job_queue::generation()
{
    return lock_.sync([&] { return generation_; });
}

void job_queue::reset_counters()
{
    total_jobs_ = jobs_completed_ = total_tasks_ = tasks_completed_ = 0;
}

} // namespace kv::jobs
