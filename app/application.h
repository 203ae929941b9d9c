#pragma once
// The application core that both front ends share: start-up and shutdown,
// the job machinery (queue, workers), intake of handed-over paths, and the
// log and status reports turned into what a front end shows.
//
// Launch runs in two steps, as the front end's event loop starts:
//   will_finish_launching(): primitives, the outside layers' initialisers,
//       registered preference defaults, the job queue and worker queue.
//   did_finish_launching(): preferences into the current settings, the
//       processor-use choices, observers of the job notifications, and the
//       workers (one when "batchImagesOneByOne" is on, else one per physical
//       core). A failure of either step shows the fatal alert; the front end
//       then exits.
// Everything here runs on the main thread, the one that drains main_queue().
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/string.h>

#include "app/file_intake.h"
#include "app/log_status.h"
#include "app/output_naming.h"
#include "app/preferences.h"
#include "app/settings_model.h"
#include "jobs/job_queue.h"
#include "jobs/job_runner.h"
#include "jobs/job_stages.h"
#include "platform/appkit/alerts.h"
#include "platform/appkit/notifications.h"
#include "platform/appkit/preferences_store.h"
#include "platform/dispatch/dispatch.h"
#include "platform/power/power.h"

namespace kv::app {

inline constexpr const char* application_identifier = "com.ostrana.kelvane";

// What a front end shows.
class front_end_view {
public:
    virtual ~front_end_view() = default;
    // A log line that passed the errors-only filter.
    virtual void append_log_line(const wxString& text, int type) = 0;
    // The file and the system's reason under an error line, where known.
    virtual void append_log_detail(const wxString& /*detail*/) { }
    // An error line arrived while the log window may be hidden.
    virtual void show_log_window() { }
    // A line about the program's own state rather than a job's (preferences
    // that cannot be kept, a stored value read as its default): shown
    // whatever the log's filter, with the log window. No failure of a job.
    virtual void append_notice(const wxString& text)
    {
        append_log_line(text, jobs::LogMessageTypeInfo);
        show_log_window();
    }
    virtual void show_status(const status_view& status) = 0;
};

// An outside layer that must be ready before any job runs (the XMP and DNG
// layers). init throws on failure; terminate must not throw.
struct startup_initialiser {
    std::string name;
    std::function<void()> init;
    std::function<void()> terminate;
};

struct application_config {
    preferences_store* preferences = nullptr;
    appkit::alert_presenter* alerts = nullptr;
    front_end_view* view = nullptr;
    const jobs::job_stages* stages = nullptr; // the product stages when null
    power::power_backend* power = nullptr;    // the default backend when null
    jobs::post_save_service post_save_actions;
    std::vector<startup_initialiser> initialisers;
    std::function<int()> physical_cpu_count; // the system's when null
    // How the main thread waits for the workers to end after a stop: a front
    // end may keep its windows painting meanwhile; `wait` has returned when
    // this returns. A plain wait when null.
    std::function<void(const std::function<void()>& wait)> wait_for_workers;
};

// The initialisers of this build's outside layers.
std::vector<startup_initialiser> product_initialisers();

appkit::alert fatal_thread_alert();
appkit::alert jobs_remain_question();

enum class terminate_reply { now = 1, later = 2 };

class application {
public:
    explicit application(application_config config);
    ~application();
    application(const application&) = delete;
    application& operator=(const application&) = delete;

    bool will_finish_launching();
    bool did_finish_launching();
    void will_terminate();

    dispatch::main_queue& main_queue() { return mMainQueue; }
    appkit::notification_center& notifications() { return mNotifications; }
    jobs::job_queue* job_queue() { return mJobQueue.get(); }
    int worker_count() const { return mWorkerCount; }

    // Paths handed over by another program or the command line: intake runs
    // on the main thread at the next drain.
    void open_files(std::vector<wxString> paths);
    // Files found in chosen folders, each with its trim count (openFiles):
    // intake runs on the main thread at the next drain.
    void open_chosen_files(std::vector<chosen_file> files);
    // The same, now: each run of one trim count at once, so that a bad
    // save-to folder shows one alert per chosen item, not one per file.
    void openChosenFiles(const std::vector<chosen_file>& files);
    void openFiles(const std::vector<wxString>& paths, bool filter_by_ext = true, int trim_dirs = -1);

    uint64_t totalProcessingJobs();
    jobs::processing_stats getProcessingStats();

    void cancelProcessing();
    void stopProcessingUI();
    void stopProcessing();

    // Quitting or closing the main window while jobs remain asks first.
    terminate_reply applicationShouldTerminate(std::function<void(bool)> reply_to_terminate);
    // `answered(close)` runs once the close question is answered (never when
    // no question was needed, which the result says).
    bool windowShouldClose(std::function<void(bool close)> answered);

    // The log filter of the log menu.
    void set_log_only_errors(bool on) { mLogOnlyErrors = on; }
    bool log_only_errors() const { return mLogOnlyErrors; }

    OstranaConversionOptionsObject& conversion_options() { return mConversionOptions; }
    output_naming_settings& naming() { return mNaming; }
    save_to_settings& save_to() { return mSaveTo; }
    // The settings panel's handlers over the settings above (loaded at launch).
    settings_model& settings() { return mSettings; }

    // A write of the preferences failed (`reason` says why), so changed
    // settings live for this run only: said once, however often it fails,
    // and not at all after the notice that the file is not used. The
    // store's failure handler calls it from did_finish_launching on; a front
    // end calls it for a write it made before (a --set).
    void preferences_not_kept(const std::string& reason);

private:
    void on_log(const appkit::notification& n);
    void on_status(const appkit::notification& n);
    void fatal();
    // Shows a notice on the main thread, at its next drain; from any thread.
    void post_notice(const wxString& text);

    application_config config_;
    dispatch::main_queue mMainQueue;
    appkit::notification_center mNotifications{mMainQueue};
    std::unique_ptr<jobs::job_queue> mJobQueue;
    std::unique_ptr<dispatch::operation_queue> mJobProcessorQueue;
    std::vector<uint64_t> observers_;
    std::vector<startup_initialiser> initialised_;

    OstranaConversionOptionsObject mConversionOptions;
    output_naming_settings mNaming;
    save_to_settings mSaveTo;
    settings_model mSettings;
    bool mLogOnlyErrors = false;
    int mWorkerCount = 0;
    bool terminated_ = false;
    std::atomic<bool> not_kept_said_{false};
};

} // namespace kv::app
