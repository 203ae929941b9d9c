#include "app/application.h"

#include <new>

#include "app/file_names.h"
#include "platform/sysinfo/sysinfo.h"
#include "primitives/dispatch/prim_cpu.h"

namespace kv::app {

std::vector<startup_initialiser> product_initialisers()
{
    // Our XMP and DNG layers keep no process-wide state that needs setting
    // up; a layer that gains some adds its pair here, and a failure then
    // stops start-up before any worker exists.
    return {};
}

appkit::alert fatal_thread_alert()
{
    return {appkit::alert_style::critical,
            "Fatal Error",
            "Could not allocate threads for processing. Application will now exit.",
            {"OK"}};
}

appkit::alert jobs_remain_question()
{
    return {appkit::alert_style::informational,
            "Processing jobs remain in queue.",
            "Cancel all processing and quit?",
            {"Yes", "No"}};
}

application::application(application_config config)
    : config_(std::move(config)),
      mSettings(settings_targets{
          .preferences = config_.preferences,
          .options = &mConversionOptions,
          .naming = &mNaming,
          .save_to = &mSaveTo,
          // The job queue takes each job's number from the store by the
          // increment it is handed, and stores a typed start there under
          // the same lock.
          .sequence_start_changed =
              [this](int n) {
                  if (mJobQueue)
                      mJobQueue->set_sequence_start(n);
                  else if (config_.preferences)
                      store_sequence_start(*config_.preferences, n);
              },
          .sequence_increment_changed =
              [this](int n) {
                  if (mJobQueue)
                      mJobQueue->set_sequence_increment(n);
              },
          // The next number as the store holds it now.
          .current_sequence_number =
              [this] { return mJobQueue ? mJobQueue->sequence_start() : mNaming.mSequenceStart; },
          .now = {},
      })
{
    if (!config_.stages)
        config_.stages = &jobs::product_job_stages();
    if (!config_.power)
        config_.power = &power::default_power_backend();
    if (!config_.post_save_actions)
        config_.post_save_actions = jobs::default_job_runner_services().post_save_actions;
    if (!config_.physical_cpu_count)
        config_.physical_cpu_count = [] { return sysinfo::physical_cpu_count(); };
    use_byte_preserving_file_names();
}

application::~application()
{
    if (!terminated_)
        will_terminate();
}

void application::fatal()
{
    if (config_.alerts)
        config_.alerts->run_modal(fatal_thread_alert());
}

bool application::will_finish_launching()
{
    prim_init(); // the primitives also set themselves up on first use

    for (const startup_initialiser& i : config_.initialisers) {
        try {
            if (i.init)
                i.init();
        } catch (...) {
            fatal();
            return false;
        }
        initialised_.push_back(i);
    }

    preferences_store& prefs = *config_.preferences;
    register_preference_defaults(prefs);

    try {
        // Each job's number is taken from the store under its file lock, so
        // that no two processes take the same one and the counter never goes
        // back. The queue reads the start there, so the start loaded at
        // launch is not stored again: that could only move back a counter
        // that another process moved on since.
        mJobQueue = std::make_unique<jobs::job_queue>(
            mNotifications, std::string(application_identifier) + ".JobQueue",
            jobs::sequence_source{[&prefs](int increment) { return take_sequence_number(prefs, increment); },
                                  [&prefs] { return stored_sequence_start(prefs); },
                                  [&prefs](int start) { store_sequence_start(prefs, start); }});
        mJobProcessorQueue = std::make_unique<dispatch::operation_queue>();
    } catch (const std::bad_alloc&) {
        mJobQueue.reset();
        mJobProcessorQueue.reset();
    }
    return true;
}

bool application::did_finish_launching()
{
    preferences_store& prefs = *config_.preferences;
    // The cached settings and the panel's controls, and the sequence counter;
    // a value edited into the file that its key does not take is read as the
    // key's default, which the log says once (the file keeps it).
    mSettings.setupOptionsPanel();
    mLogOnlyErrors = false;
    for (const std::string& line : stored_values_not_offered(prefs))
        post_notice(wxString::FromUTF8(line));
    // A preferences file that is not used (another user could have planted
    // it, or it is no regular file), or none at all: said once, and every
    // write of it that fails later adds nothing to that.
    if (const std::string why = prefs.not_used_reason(); !why.empty() || prefs.path().empty()) {
        not_kept_said_ = true;
        const std::string what =
            prefs.path().empty()
                ? std::string("No home folder was found, so there is no preferences file")
                : "The preferences file " + printable_file_name(prefs.path()) + " is not used (" + why + ")";
        post_notice(wxString::FromUTF8(what + ": settings start from the defaults, and changed settings and the "
                                              "next sequence number will not be kept.\n"));
    }
    // From now on a setting or a sequence number that cannot be written is
    // kept for this run only, which the log says once.
    prefs.set_write_failure_handler([this](const std::string& reason) { preferences_not_kept(reason); });

    sysinfo::g_reduce_processor_use.store(prefs.boolean("reduceProcessorUse"));
    const int processors = config_.physical_cpu_count();
    const bool one_by_one = prefs.boolean("batchImagesOneByOne");
    mWorkerCount = (one_by_one || processors <= 0) ? 1 : processors;

    if (!mJobQueue || !mJobProcessorQueue) {
        fatal();
        return false;
    }

    observers_.push_back(mNotifications.add_observer(jobs::status_notification,
                                                     [this](const appkit::notification& n) { on_status(n); }));
    observers_.push_back(
        mNotifications.add_observer(jobs::log_notification, [this](const appkit::notification& n) { on_log(n); }));

    jobs::job_runner_services services = jobs::default_job_runner_services();
    services.queue = mJobQueue.get();
    services.notifications = &mNotifications;
    services.stages = config_.stages;
    services.power = config_.power;
    services.post_save_actions = config_.post_save_actions;
    for (int k = 1; k <= mWorkerCount; ++k) {
        auto worker = std::make_unique<jobs::JobProcessorOperation>(services);
        worker->setThreadNumber(k);
        if (!mJobProcessorQueue->add(std::move(worker))) {
            stopProcessing();
            fatal();
            return false;
        }
    }
    return true;
}

void application::will_terminate()
{
    if (terminated_)
        return;
    terminated_ = true;
    if (mJobQueue)
        stopProcessing();
    // The workers have ended: deliver what they reported last.
    if (config_.preferences)
        config_.preferences->set_write_failure_handler({});
    mMainQueue.drain();
    for (uint64_t token : observers_)
        mNotifications.remove_observer(token);
    observers_.clear();
    mJobProcessorQueue.reset();
    mJobQueue.reset();
    for (auto it = initialised_.rbegin(); it != initialised_.rend(); ++it) {
        try {
            if (it->terminate)
                it->terminate();
        } catch (...) { }
    }
    initialised_.clear();
}

void application::open_files(std::vector<wxString> paths)
{
    mMainQueue.post([this, paths = std::move(paths)] { openFiles(paths, true, -1); });
}

void application::open_chosen_files(std::vector<chosen_file> files)
{
    mMainQueue.post([this, files = std::move(files)] { openChosenFiles(files); });
}

void application::openChosenFiles(const std::vector<chosen_file>& files)
{
    for (size_t i = 0; i < files.size();) {
        std::vector<wxString> paths;
        const int trim = files[i].trim_dirs;
        for (; i < files.size() && files[i].trim_dirs == trim; ++i)
            paths.push_back(files[i].path);
        openFiles(paths, true, trim);
    }
}

void application::openFiles(const std::vector<wxString>& paths, bool filter_by_ext, int trim_dirs)
{
    if (!mJobQueue)
        return;
    intake_services s;
    s.options = &mConversionOptions;
    s.naming = &mNaming;
    s.save_to = &mSaveTo;
    s.queue = mJobQueue.get();
    s.alerts = config_.alerts;
    kv::app::openFiles(s, paths, filter_by_ext, trim_dirs);
    // The jobs took numbers: the panel shows the counter's next one now and
    // once more after whatever the main thread has queued.
    mSettings.updateFileNameExampleText();
    mMainQueue.post([this] { mSettings.updateFileNameExampleText(); });
}

uint64_t application::totalProcessingJobs()
{
    return mJobQueue ? mJobQueue->total_jobs() : 0;
}

jobs::processing_stats application::getProcessingStats()
{
    return mJobQueue ? mJobQueue->get_processing_stats() : jobs::processing_stats{};
}

void application::stopProcessingUI()
{
    if (config_.view)
        config_.view->show_status(cancelling_status());
}

void application::cancelProcessing()
{
    stopProcessingUI();
    if (!mJobQueue)
        return;
    // Under the queue's lock: no worker can take a new job between the
    // drain and the cancel of the running ones.
    mJobQueue->drain([this] {
        mJobProcessorQueue->for_each(
            [](dispatch::operation& op) { static_cast<jobs::JobProcessorOperation&>(op).cancelCurrentJob(); });
    });
}

void application::stopProcessing()
{
    if (!mJobQueue || !mJobProcessorQueue)
        return;
    mJobQueue->drain([this] { mJobProcessorQueue->cancel_all(); });
    mJobQueue->wake(mJobProcessorQueue->operation_count());
    const auto wait = [this] { mJobProcessorQueue->wait_until_all_finished(); };
    if (config_.wait_for_workers)
        config_.wait_for_workers(wait);
    else
        wait();
}

terminate_reply application::applicationShouldTerminate(std::function<void(bool)> reply_to_terminate)
{
    if (!mJobQueue || totalProcessingJobs() == 0)
        return terminate_reply::now;
    config_.alerts->show(jobs_remain_question(), [this, reply = std::move(reply_to_terminate)](int code) {
        if (code == appkit::alert_first_button) {
            stopProcessingUI();
            stopProcessing();
            if (reply)
                reply(true);
        } else if (reply) {
            reply(false);
        }
    });
    return terminate_reply::later;
}

bool application::windowShouldClose(std::function<void(bool close)> answered)
{
    if (totalProcessingJobs() == 0)
        return true;
    config_.alerts->show(jobs_remain_question(), [this, answered = std::move(answered)](int code) {
        const bool close = code == appkit::alert_first_button;
        if (close) {
            stopProcessingUI();
            stopProcessing();
        }
        if (answered)
            answered(close);
    });
    return false;
}

void application::on_log(const appkit::notification& n)
{
    const int type = n.number(jobs::log_message_type_key, jobs::LogMessageTypeProgress);
    if (!log_line_passes(type, mLogOnlyErrors) || !config_.view)
        return;
    config_.view->append_log_line(n.text(jobs::log_message_key), type);
    const wxString detail = n.text(jobs::log_detail_key);
    if (!detail.empty())
        config_.view->append_log_detail(detail);
    if (log_line_opens_window(type))
        config_.view->show_log_window();
}

void application::post_notice(const wxString& text)
{
    mMainQueue.post([this, text] {
        if (config_.view)
            config_.view->append_notice(text);
    });
}

void application::preferences_not_kept(const std::string& reason)
{
    if (not_kept_said_.exchange(true))
        return;
    post_notice(wxString::FromUTF8("The preferences file " + printable_file_name(config_.preferences->path()) +
                                   " cannot be written (" + reason +
                                   "): changed settings and the next sequence number will not be kept.\n"));
}

void application::on_status(const appkit::notification&)
{
    if (config_.view)
        config_.view->show_status(status_for(getProcessingStats()));
}

} // namespace kv::app
