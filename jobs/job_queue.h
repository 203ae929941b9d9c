#pragma once
// The job queue: queued conversions waiting for a worker, the four counters
// of the current batch and the taking of output sequence numbers (from the
// source that holds them), all behind one serial queue, plus the semaphore
// that wakes a worker for each queued job.
//
// A batch is the set of jobs queued since the counters were last reset: they
// reset when the last job of the batch ends, and when the queue is drained
// (cancel or stop). Each drain also starts a new batch generation; a job
// that was popped in an older generation reports into nothing, so a job
// still running after a cancel can never push counts into the next batch.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "jobs/conversion_options.h"
#include "platform/appkit/notifications.h"
#include "platform/dispatch/dispatch.h"

namespace kv::jobs {

// Notification names and user-information keys of the job machinery.
inline constexpr const char* status_notification = "JobProcessorStatusNotification";
inline constexpr const char* log_notification = "JobProcessorLogNotification";
inline constexpr const char* log_message_key = "LogMessage";
inline constexpr const char* log_message_type_key = "LogMessageType";
// On an error line, when known: the file concerned (as log lines show names)
// and the system's reason ("Permission denied", "No space left on device").
inline constexpr const char* log_detail_key = "LogDetail";

// Log line types.
enum log_message_type : int {
    LogMessageTypeProgress = 0,
    LogMessageTypeSuccess = 1,
    LogMessageTypeInfo = 2,
    LogMessageTypeError = 3,
    LogMessageTypeCanceled = 4,
};

// Progress steps the queue expects of each job.
inline constexpr uint64_t tasks_per_job = 12;

struct processing_stats {
    int percent = 0;
    int completed = 0;
    int total = 0;
};

// A job taken by a worker, with the batch generation it was taken in.
struct popped_job {
    std::unique_ptr<OstranaProcessingJob> job;
    uint64_t generation = 0;
};

// Where the output sequence numbers live (the preferences store, which other
// processes take numbers from too): `take`, given the increment, returns the
// number for one job and moves the counter on; `read` returns the next
// number without taking it; `store` makes a start the next number. The
// queue keeps no number of its own.
struct sequence_source {
    std::function<int(int increment)> take;
    std::function<int()> read;
    std::function<void(int start)> store;
};

class job_queue {
public:
    job_queue(appkit::notification_center& notifications, std::string label, sequence_source numbers);
    ~job_queue();
    job_queue(const job_queue&) = delete;
    job_queue& operator=(const job_queue&) = delete;

    // Takes the job: counts it (1 job, 12 tasks), queues it, posts a status
    // notification and wakes one worker.
    void add_job(std::unique_ptr<OstranaProcessingJob> job);
    // Waits for a wake-up, then takes the oldest job (empty when there is
    // none). `continue_flag` is set to true under the same lock, so a cancel
    // that comes after the pop is never lost.
    popped_job remove_job(std::atomic<bool>& continue_flag);

    void update_task_status(uint64_t generation, uint64_t n);
    void update_job_status(uint64_t generation);

    uint64_t total_jobs();
    processing_stats get_processing_stats();

    // The number for one job, taken from the source under the queue's lock;
    // the source's counter moves on by the increment.
    int get_sequence_start_and_increment();
    // The number the next job takes, without taking it (the file-name
    // example shows it).
    int sequence_start();
    // Makes `start` the number the next job takes, stored in the source
    // under the queue's lock, so no number is taken halfway through.
    void set_sequence_start(int start);
    void set_sequence_increment(int increment);

    // Deletes the waiting jobs, resets the counters and starts a new batch
    // generation; `inside_lock` then runs under the same lock (cancelling
    // the workers' current jobs there means no pop can slip in between).
    void drain(const std::function<void()>& inside_lock = {});
    // Wakes n waiting workers (used when stopping).
    void wake(size_t n);

    uint64_t generation();

private:
    void reset_counters();

    appkit::notification_center& notifications_;
    dispatch::serial_queue lock_;
    dispatch::job_semaphore sema_{0};
    const sequence_source numbers_;

    // Guarded by lock_.
    std::deque<std::unique_ptr<OstranaProcessingJob>> fifo_;
    uint64_t total_jobs_ = 0;
    uint64_t jobs_completed_ = 0;
    uint64_t total_tasks_ = 0;
    uint64_t tasks_completed_ = 0;
    uint64_t generation_ = 1;
    int sequence_increment_ = 1;
};

} // namespace kv::jobs
