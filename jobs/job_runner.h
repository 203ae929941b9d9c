#pragma once
// The job runner: the body of every worker. It takes one job at a time from
// the queue and drives its conversion through the stage table: load, RAW
// processing, lens corrections, the working space with noise reduction and
// sharpening (or the short path), and saving. It tests the worker's continue
// flag before every step, logs one line per step, reports 13 progress steps
// per job whatever the outcome, maps a failure code to its error line, runs
// the post-save file actions and frees everything the job used.
//
// Nothing a job does can stop the worker: an exception inside the steps ends
// the job with status -8899; one outside them is logged, the job is counted
// and freed, and the worker goes on with the next job.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <wx/string.h>

#include "jobs/job_queue.h"
#include "jobs/job_stages.h"
#include "platform/appkit/notifications.h"
#include "platform/dispatch/dispatch.h"
#include "platform/power/power.h"

namespace kv::jobs {

// Result codes the runner maps to lines of their own.
inline constexpr int status_unsupported_raf = -1030;
inline constexpr int status_out_of_memory = -1;
// An exception escaped a pipeline step.
inline constexpr int status_exception_in_step = -8899;

// Short path: a Bayer image above this ISO with every NR and sharpening
// level off skips the working space.
inline constexpr int short_path_iso_above = 12799;

inline constexpr const char* power_assertion_name = "Ostrana Kelvane processing images.";

// The file actions after a successful save (job, input path, final output
// path, the file the save published, as its report told): the lines they
// leave for the log (UTF-8, each without its line break).
using post_save_service = std::function<std::vector<std::string>(
    const OstranaProcessingJob&, const wxString& input, const wxString& output, const dng_saved_file& written)>;

// What every worker shares.
struct job_runner_services {
    job_queue* queue = nullptr;
    appkit::notification_center* notifications = nullptr;
    const job_stages* stages = nullptr;
    power::power_backend* power = nullptr;
    // Runs after a successful save, on the worker that saved and before its
    // next save; its lines go to the log as information.
    post_save_service post_save_actions;
    // UTC wall clock in milliseconds.
    std::function<int64_t()> clock_ms;
};

// The services with the real post-save actions, power backend and clock;
// the caller fills the queue, notifications and stages.
job_runner_services default_job_runner_services();

// The error line text (after the prefix) for a non-zero status.
wxString error_line_text(int status);

class JobProcessorOperation : public dispatch::operation {
public:
    explicit JobProcessorOperation(const job_runner_services& services); // initWithApp:
    void setThreadNumber(int n) { mThreadNumber = n; }
    int threadNumber() const { return mThreadNumber; }

    // The running job stops before its next step.
    void cancelCurrentJob() { mContinueJob.store(false); }
    void cancel() override;
    void main() override;

    void postStatusUpdateEvent();
    void postLogEvent(const wxString& text, int type, const wxString& detail = wxString());

private:
    struct job_state;
    void run_job(popped_job popped);
    int run_steps(job_state& s);
    // Reports n of the job's 13 progress steps.
    void report_steps(job_state& s, int n);
    // The save and its lines: success (with what it could not carry over),
    // or the file and the system's reason.
    int save_output(job_state& s, const dng_save_options& save);

    job_runner_services services_;
    std::atomic<bool> mContinueJob{true};
    int mThreadNumber = 0;
};

} // namespace kv::jobs
