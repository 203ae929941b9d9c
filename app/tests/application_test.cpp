/*
 * Tests drive `application` through launch, batch, cancel and quit on its main queue, with
 * `recording_front_end` taking the log lines, statuses and alerts and the runner harness's stages
 * and power standing in for the real ones. Each test builds a config that points at the fixture's
 * preferences store, calls will_finish_launching and did_finish_launching, opens files, drains the
 * main queue until no job remains, then calls will_terminate and drains again so the last lines
 * and the Idle status arrive. Gates in the harness hold a job in its load step, so the status,
 * cancel and quit questions can be checked while it runs. Tables of rows cover worker counts,
 * preferences files that cannot be written or are not used, stored values no menu offers, and
 * hand-edited sequence numbers.
 */
#include "app/application.h"
#include <algorithm>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "jobs/tests/runner_harness.h"
#include "platform/sysinfo/sysinfo.h"
#include "tests/support/table_rows.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using namespace kv::app;

namespace {

// Keeps every log line as (type, text), every status and every alert. `show` answers with `answer`
// when the alert has two or more buttons, otherwise with the first button, and runs
// `before_answer` just before answering, so a test can release a held job at the moment the
// question is answered.
struct recording_front_end : front_end_view, kv::appkit::alert_presenter {
    std::vector<std::pair<int, std::string>> lines;
    std::vector<status_view> statuses;
    std::vector<kv::appkit::alert> alerts;
    int log_window_requests = 0;
    // The second button is the "No" of the quit question, so by default a quit while jobs remain
    // keeps running.
    int answer = kv::appkit::alert_second_button;
    std::function<void()> before_answer;

    void append_log_line(const wxString& t, int type) override { lines.emplace_back(type, t.ToStdString()); }
    void show_log_window() override { ++log_window_requests; }
    void show_status(const status_view& s) override { statuses.push_back(s); }
    void show(const kv::appkit::alert& a, std::function<void(int)> done) override
    {
        alerts.push_back(a);
        if (before_answer)
            before_answer();
        if (done)
            done(a.buttons.size() >= 2 ? answer : kv::appkit::alert_first_button);
    }
    // A modal alert is recorded like the others but always gets the first button; `answer` does
    // not apply to it.
    int run_modal(const kv::appkit::alert& a) override
    {
        alerts.push_back(a);
        return kv::appkit::alert_first_button;
    }
};

class Application : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An empty path means the temporary folder could not be made; the preferences would then
        // land in "prefs" relative to the working folder.
        ASSERT_FALSE(dir.empty()) << "no temporary folder";
        prefs = std::make_unique<preferences_store>((dir / "prefs").string());
    }

    // Wires the fixture's store, `ui` as both the alert presenter and the view, and the harness's
    // stages and power. There are no post-save actions, and the processor count comes from `cpus`,
    // so the worker count does not depend on the machine running the tests.
    application_config config(int cpus = 8)
    {
        application_config c;
        c.preferences = prefs.get();
        c.alerts = &ui;
        c.view = &ui;
        c.stages = &fakes.stages;
        c.power = &fakes.power;
        c.post_save_actions = [](const OstranaProcessingJob&, const wxString&, const wxString&, const dng_saved_file&) {
            return std::vector<std::string>();
        };
        c.physical_cpu_count = [cpus] { return cpus; };
        return c;
    }
    // Writes a one-byte file: only its name and its presence matter to these tests, since the
    // harness's stages do the converting.
    std::string raf(const std::string& name)
    {
        std::string p = (dir / name).string();
        std::ofstream(p) << "x";
        return p;
    }
    // The first drain runs what open_files queued. After that, the main queue is polled in 5 ms
    // steps until no job is counted. The 60 s deadline turns a job that never ends into a failure
    // rather than a hung test.
    void run_until_idle(application& app)
    {
        app.main_queue().drain();
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (app.totalProcessingJobs() != 0) {
            app.main_queue().wait_and_drain(std::chrono::milliseconds(5));
            ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        }
    }

    // Declared before `dir`: members are initialised in declaration order, so `dir` reads the path
    // of a folder that already exists.
    const kv::test_support::temp_folder own_folder{"kv_app_"};
    const fs::path dir{own_folder.path()};
    // Held by pointer so a row can replace the store with one at another path. The config passes
    // the raw pointer on, so config() must be called after any replacement, as the tables here do.
    std::unique_ptr<preferences_store> prefs;
    recording_front_end ui;
    kv::jobs::testing::runner_harness fakes;
};

// Traced rows: one-by-one on gives 1 worker whatever the count; off with 8 CPUs gives 8; a count
// of 0 or -1 gives 1; a count of 3 gives 3. The reduce preference is mirrored into the
// process-wide flag.
TEST_F(Application, WorkerCountFollowsTheOneByOneChoiceAndTheProcessorCount)
{
    struct {
        bool one_by_one;
        int cpus;
        bool reduce;
        int workers;
    } rows[] = {
        {true, 8, false, 1}, {false, 8, true, 8}, {false, 0, false, 1}, {false, -1, false, 1}, {false, 3, false, 3},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.one_by_one) + " " + std::to_string(r.cpus));
        application app(config(r.cpus));
        ASSERT_TRUE(app.will_finish_launching());
        // Set between the two launch steps and still in force, so the worker count and the reduce
        // flag are read no earlier than did_finish_launching.
        prefs->set("batchImagesOneByOne", r.one_by_one);
        prefs->set("reduceProcessorUse", r.reduce);
        ASSERT_TRUE(app.did_finish_launching());
        EXPECT_EQ(app.worker_count(), r.workers);
        EXPECT_EQ(kv::sysinfo::g_reduce_processor_use.load(), r.reduce);
        app.will_terminate();
    }
    // The flag is process-wide, and the row with reduce on leaves it set; clearing it keeps later
    // tests from seeing it.
    kv::sysinfo::g_reduce_processor_use.store(false);
}

// Nothing stored: one worker even with 8 processors, and launching raises no alert.
TEST_F(Application, DefaultsGiveOneWorker)
{
    application app(config(8));
    ASSERT_TRUE(app.will_finish_launching());
    ASSERT_TRUE(app.did_finish_launching());
    EXPECT_EQ(app.worker_count(), 1);
    EXPECT_TRUE(ui.alerts.empty());
}

// The initialisers run in order. The second one throws, so launch fails with one critical alert,
// no job queue and no workers. will_terminate then ends only what had started: the first one's end
// function runs, and the failed one's is never reached.
TEST_F(Application, FailedLayerInitialisationIsFatalBeforeAnyWorker)
{
    application_config c = config();
    std::vector<std::string> order;
    c.initialisers.push_back({"xmp", [&] { order.push_back("xmp init"); }, [&] { order.push_back("xmp end"); }});
    c.initialisers.push_back({"dng", [&]() -> void { throw std::runtime_error("no namespaces"); }, {}});
    application app(std::move(c));
    EXPECT_FALSE(app.will_finish_launching());
    ASSERT_EQ(ui.alerts.size(), 1u);
    EXPECT_EQ(ui.alerts[0].style, kv::appkit::alert_style::critical);
    EXPECT_EQ(ui.alerts[0].title, "Fatal Error");
    EXPECT_EQ(ui.alerts[0].text, "Could not allocate threads for processing. Application will now exit.");
    EXPECT_EQ(app.job_queue(), nullptr);
    EXPECT_EQ(app.worker_count(), 0);
    app.will_terminate();
    EXPECT_EQ(order, (std::vector<std::string>{"xmp init", "xmp end"})); // what started is shut down
}

TEST_F(Application, WholeRoadReportsLinesAndStatus)
{
    // The job waits in its first step until the status has been seen: the
    // front end shows the state it finds when it takes a notification, and
    // a fast job would otherwise be over before the first one is taken.
    kv::jobs::testing::gate in_load;
    fakes.gates["load"] = &in_load;
    application app(config());
    ASSERT_TRUE(app.will_finish_launching());
    ASSERT_TRUE(app.did_finish_launching());
    app.open_files({wxString(raf("DSCF0001.RAF"))});
    app.main_queue().drain();
    in_load.wait_for_arrival();
    // Polls until a status with the processing text has been shown, or the deadline passes; the
    // assertion below tells the two apart.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto processing = [&] {
        return std::find_if(ui.statuses.begin(), ui.statuses.end(),
                            [](const auto& s) { return s.text == "Processing image 1 of 1..."; });
    };
    while (processing() == ui.statuses.end() && std::chrono::steady_clock::now() < deadline)
        app.main_queue().wait_and_drain(std::chrono::milliseconds(5));
    // Whether the bar is still indeterminate depends on how far the worker
    // got when the status was taken; that the job shows as running does not.
    ASSERT_NE(processing(), ui.statuses.end());
    EXPECT_TRUE(processing()->cancel_enabled);
    in_load.open();
    // The gate is opened only after the running status was seen; the job then finishes and the
    // batch drains.
    run_until_idle(app);
    app.will_terminate();
    // will_terminate queues the last lines and the Idle status on the main queue; this drain
    // delivers them to `ui`.
    app.main_queue().drain();

    ASSERT_FALSE(ui.lines.empty());
    EXPECT_EQ(ui.lines.front().second, "[T1] DSCF0001.RAF: Loading RAW image...\n");
    EXPECT_EQ(ui.lines.back().first, kv::jobs::LogMessageTypeSuccess);
    // The success line names the output beside the input, with the extension changed to .dng.
    EXPECT_NE(ui.lines.back().second.find((dir / "DSCF0001.dng").string()), std::string::npos);
    ASSERT_GE(ui.statuses.size(), 2u);
    EXPECT_EQ(ui.statuses.back().text, "Idle");
    EXPECT_EQ(ui.statuses.back().percent, 0);
    EXPECT_FALSE(ui.statuses.back().cancel_enabled);
    EXPECT_EQ(ui.log_window_requests, 0);
    // The sequence number moved on and was stored.
    EXPECT_EQ(prefs->integer("fileNameOptions_sequenceStart"), 2);
}

TEST_F(Application, ErrorsOnlyFilterDropsOtherLinesForGood)
{
    // The raw stage fails every time it runs (-1), so the job ends in an error line.
    fakes.fail["raw"] = -1;
    application app(config());
    ASSERT_TRUE(app.will_finish_launching());
    ASSERT_TRUE(app.did_finish_launching());
    app.set_log_only_errors(true);
    app.open_files({wxString(raf("DSCF0001.RAF"))});
    run_until_idle(app);
    app.will_terminate();
    app.main_queue().drain();
    // With the errors-only filter, the loading and processing lines are dropped, not held back:
    // only the error line ever reaches the view. An error line opens the log window once.
    ASSERT_EQ(ui.lines.size(), 1u);
    EXPECT_EQ(ui.lines[0].first, kv::jobs::LogMessageTypeError);
    EXPECT_EQ(ui.log_window_requests, 1);
}

TEST_F(Application, CancelShowsCancellingAndEmptiesTheBatch)
{
    kv::jobs::testing::gate in_load;
    fakes.gates["load"] = &in_load;
    application app(config());
    ASSERT_TRUE(app.will_finish_launching());
    ASSERT_TRUE(app.did_finish_launching());
    app.open_files({wxString(raf("A.RAF")), wxString(raf("B.RAF"))});
    app.main_queue().drain();
    in_load.wait_for_arrival();
    // Cancelling empties the batch at once: the count is 0 even while A is still held in its load
    // step. A reports Canceled only after the gate opens.
    app.cancelProcessing();
    EXPECT_EQ(ui.statuses.back().text, "Canceling...");
    EXPECT_FALSE(ui.statuses.back().cancel_enabled);
    EXPECT_EQ(app.totalProcessingJobs(), 0u);
    in_load.open();
    app.will_terminate();
    app.main_queue().drain();
    EXPECT_EQ(ui.lines.back().second, "[T1] A.RAF: Canceled.\n");
    EXPECT_EQ(ui.log_window_requests, 0); // a cancelled line does not open the log
    EXPECT_EQ(ui.statuses.back().text, "Idle");
}

// Lines holding `what`.
size_t lines_with(const recording_front_end& ui, const std::string& what)
{
    // count_if gives a signed difference, cast so it compares with the unsigned counts in the
    // tests.
    return size_t(std::count_if(ui.lines.begin(), ui.lines.end(),
                                [&](const auto& line) { return line.second.find(what) != std::string::npos; }));
}

// Preferences that cannot be written: settings changed in the panel and the
// sequence numbers the jobs take are kept for this run only, which the log
// says once, with the reason, and shows.
TEST_F(Application, PreferencesThatCannotBeWrittenAreSaidOnce)
{
    // `prefs_path` is a function so that each row makes its obstacle inside the fixture's folder
    // only when the row runs.
    struct row {
        const char* what;
        std::function<std::string()> prefs_path;
        const char* reason;
    };
    const row rows[] = {
        {"links that go round in a circle",
         [&] {
             // Two links pointing at each other: any open through them fails with ELOOP, the "Too
             // many levels of symbolic links" of the expected reason.
             fs::create_symlink("loop_b", dir / "loop_a");
             fs::create_symlink("loop_a", dir / "loop_b");
             return (dir / "loop_a").string();
         },
         "(Too many levels of symbolic links)"},
        {"a folder that is a file",
         [&] {
             // A path below a regular file fails with ENOTDIR.
             std::ofstream(dir / "not_a_folder") << "x";
             return (dir / "not_a_folder/prefs").string();
         },
         "(Not a directory)"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // A fresh recorder per row, so the counts below belong to this row alone.
        ui = recording_front_end{};
        prefs = std::make_unique<preferences_store>(r.prefs_path());
        application app(config());
        ASSERT_TRUE(app.will_finish_launching());
        ASSERT_TRUE(app.did_finish_launching());
        // Two changes, so two writes that fail, yet the notice below is counted once.
        app.settings().choose(settings_control::sharpeningPopupMenu, 2);
        app.settings().choose(settings_control::sharpeningPopupMenu, 3);
        EXPECT_EQ(app.conversion_options().mSharpeningLevel, 3); // in force for this run
        app.open_files({wxString(raf("A.RAF")), wxString(raf("B.RAF"))});
        run_until_idle(app);
        app.will_terminate();
        app.main_queue().drain();
        EXPECT_EQ(lines_with(ui, "cannot be written"), 1u);
        const std::string expected = "The preferences file " + prefs->path() + " cannot be written " + r.reason +
                                     ": changed settings and the next sequence number will not be kept.\n";
        EXPECT_EQ(lines_with(ui, expected), 1u);
        EXPECT_EQ(ui.log_window_requests, 1);
        // The two jobs still each take a number in memory: 1 becomes 2, then 3, as a single job
        // moves 1 to 2 in the test above.
        EXPECT_EQ(lines_with(ui, ": Success. Saved to "), 2u); // the jobs converted all the same
        // Numbers are still taken one after another in this run.
        EXPECT_EQ(prefs->integer("fileNameOptions_sequenceStart"), 3);
    }
}

// A preferences file that is not used (another user's, or no regular file)
// or none at all (no home folder): the log says so once, with the reason;
// nothing of the file is read, the settings start from the defaults and the
// changes and sequence numbers of the run live in memory, without a second
// notice for each write that fails; the jobs convert all the same.
TEST_F(Application, APreferencesFileThatIsNotUsedIsSaidOnce)
{
    struct row {
        const char* what;
        std::function<std::string()> prefs_path;
        std::string notice;
        bool needs_root = false;
    };
    // Values that differ from the defaults (sharpening 3, sequence 40), so reading the file at all
    // would show in the checks below.
    const std::string planted = "rawOptions_sharpeningLevel=i:3\nfileNameOptions_sequenceStart=i:40\n";
    const std::string kept = ": settings start from the defaults, and changed settings and the next sequence "
                             "number will not be kept.\n";
    const row rows[] = {
        {"another user's file",
         [&] {
             std::ofstream(dir / "theirs") << planted;
             // Mode 0644 and owner 65534: the file is readable by anyone, so only its owner keeps
             // it from being used.
             fs::permissions(dir / "theirs", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                                 fs::perms::others_read);
             EXPECT_EQ(::chown((dir / "theirs").c_str(), 65534, 65534), 0);
             return (dir / "theirs").string();
         },
         "The preferences file " + (dir / "theirs").string() + " is not used (owned by another user)" + kept, true},
        {"a FIFO",
         [&] {
             EXPECT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
             return (dir / "fifo").string();
         },
         "The preferences file " + (dir / "fifo").string() + " is not used (not a regular file)" + kept},
        {"no home folder", [] { return std::string(); },
         "No home folder was found, so there is no preferences file" + kept},
    };
    kv::test_support::table_rows tally("needs root, to give the file to another user");
    for (const row& r : rows) {
        // Rows that need root are counted as skipped rather than run when the effective user is
        // not root.
        if (!tally.runs(!r.needs_root || ::geteuid() == 0))
            continue;
        SCOPED_TRACE(r.what);
        ui = recording_front_end{};
        prefs = std::make_unique<preferences_store>(r.prefs_path());
        application app(config());
        ASSERT_TRUE(app.will_finish_launching());
        ASSERT_TRUE(app.did_finish_launching());
        EXPECT_EQ(app.conversion_options().mSharpeningLevel, 0); // the default, not the file's
        app.settings().choose(settings_control::sharpeningPopupMenu, 2);
        EXPECT_EQ(app.conversion_options().mSharpeningLevel, 2); // in force for this run
        app.open_files({wxString(raf("A.RAF")), wxString(raf("B.RAF"))});
        run_until_idle(app);
        app.will_terminate();
        app.main_queue().drain();
        EXPECT_EQ(lines_with(ui, r.notice), 1u);
        EXPECT_EQ(lines_with(ui, "will not be kept"), 1u);
        EXPECT_EQ(ui.log_window_requests, 1);
        EXPECT_EQ(lines_with(ui, ": Success. Saved to "), 2u);
        // 3, counted from the default of 1; the planted 40 would have given 42.
        EXPECT_EQ(prefs->integer("fileNameOptions_sequenceStart"), 3);
    }
    // Only a root run made "theirs"; its bytes must be exactly as planted, so nothing was written
    // to another user's file.
    if (::geteuid() == 0) {
        std::stringstream text;
        text << std::ifstream(dir / "theirs").rdbuf();
        EXPECT_EQ(text.str(), planted) << "another user's file was replaced";
    }
}

// Four stored values that are out of range: sharpening 99, preview size 12, a relative save-to
// folder and tab 4. Each is read as its default (0, 1, empty, 0) and gets one Info line. No line
// says the file cannot be written, because it can be.
TEST_F(Application, AStoredValueNoMenuOffersIsReadAsItsDefaultAndSaidOnce)
{
    prefs->set("rawOptions_sharpeningLevel", int64_t{99});
    prefs->set("dngOptions_previewSize", int64_t{12});
    prefs->set("saveToOptions_folderPath", std::string("relative/out"));
    prefs->set("settingsTabViewItem", int64_t{4});
    application app(config());
    ASSERT_TRUE(app.will_finish_launching());
    ASSERT_TRUE(app.did_finish_launching());
    EXPECT_EQ(app.conversion_options().mSharpeningLevel, 0);
    EXPECT_EQ(app.conversion_options().mPreviewSize, 1);
    EXPECT_EQ(app.save_to().mSaveToFolderPath, "");
    EXPECT_EQ(app.settings().selected_tab(), 0);
    app.main_queue().drain();
    // The reload reads the same four values again; the single line per key checked below shows the
    // notice is not repeated.
    app.settings().ResetDngOptionsEvt(); // loads again
    app.main_queue().drain();
    app.will_terminate();
    app.main_queue().drain();
    EXPECT_EQ(lines_with(ui, "rawOptions_sharpeningLevel=99, which its menu does not offer; the default, 0, is used"),
              1u);
    EXPECT_EQ(lines_with(ui, "dngOptions_previewSize=12, which its menu does not offer; the default, 1, is used"), 1u);
    EXPECT_EQ(lines_with(ui, "saveToOptions_folderPath=relative/out, which is not a full path; the default, empty, "
                             "is used instead."),
              1u);
    EXPECT_EQ(lines_with(ui, "settingsTabViewItem=4, which is not one of the values it takes; the default, 0, is "
                             "used instead."),
              1u);
    EXPECT_EQ(ui.lines.size(), 4u);
    EXPECT_EQ(ui.lines[0].first, kv::jobs::LogMessageTypeInfo);
    EXPECT_EQ(lines_with(ui, "cannot be written"), 0u);
}

// The panel and --set keep the sequence start at 0 or more and the step at 1
// or more; a file edited by hand to hold less is used as it stands, with no
// line: the numbers count from there, and a step of 0 gives every image the
// same number.
TEST_F(Application, AHandEditedSequenceStartOrStepIsUsedAsItStands)
{
    struct row {
        int64_t start;
        int64_t step;
        const char* first;
        const char* second;
        int64_t next;
    };
    // Traced rows: start -5, step 1 gives A_-05 then B_-04 and stores -3; start 3, step 0 gives 03
    // twice and stores 3; start 7, step -2 gives 07 then 05 and stores 3.
    const row rows[] = {
        {-5, 1, "A_-05.dng", "B_-04.dng", -3},
        {3, 0, "A_03.dng", "B_03.dng", 3},
        {7, -2, "A_07.dng", "B_05.dng", 3},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "start " << r.start << ", step " << r.step);
        ui = recording_front_end{};
        // Each row uses its own folder, so its outputs never meet the names a previous row took.
        const kv::test_support::temp_folder row_folder{"kv_app_row_"};
        const fs::path at{row_folder.path()};
        prefs = std::make_unique<preferences_store>((at / "prefs").string());
        // The file name is the original name, an underscore, then the sequence number.
        prefs->set("fileNameOptions_part1", std::string("Original Name_Sequence Number"));
        prefs->set("fileNameOptions_sequenceStart", r.start);
        prefs->set("fileNameOptions_sequenceIncrement", r.step);
        application app(config());
        ASSERT_TRUE(app.will_finish_launching());
        ASSERT_TRUE(app.did_finish_launching());
        std::ofstream(at / "A.RAF") << "x";
        std::ofstream(at / "B.RAF") << "x";
        app.open_files({wxString((at / "A.RAF").string()), wxString((at / "B.RAF").string())});
        run_until_idle(app);
        app.will_terminate();
        app.main_queue().drain();
        EXPECT_EQ(lines_with(ui, "Saved to \"" + (at / r.first).string()), 1u);
        EXPECT_EQ(lines_with(ui, "Saved to \"" + (at / r.second).string()), 1u);
        // No line names the sequence keys: hand-edited values below the panel's limits are used as
        // they stand, without a notice.
        EXPECT_EQ(lines_with(ui, "fileNameOptions_sequence"), 0u);
        EXPECT_EQ(prefs->integer("fileNameOptions_sequenceStart"), r.next);
        EXPECT_EQ(prefs->integer("fileNameOptions_sequenceIncrement"), r.step);
    }
}

TEST_F(Application, QuitAndCloseAskWhileJobsRemain)
{
    kv::jobs::testing::gate in_load;
    fakes.gates["load"] = &in_load;
    application app(config());
    ASSERT_TRUE(app.will_finish_launching());
    ASSERT_TRUE(app.did_finish_launching());
    // With no job, quitting is answered at once, closing the window is allowed, and no question is
    // asked.
    EXPECT_EQ(app.applicationShouldTerminate({}), terminate_reply::now);
    EXPECT_TRUE(app.windowShouldClose({}));
    EXPECT_TRUE(ui.alerts.empty());

    app.open_files({wxString(raf("A.RAF"))});
    app.main_queue().drain();
    in_load.wait_for_arrival();

    std::vector<bool> replies;
    ui.answer = kv::appkit::alert_second_button; // "No": keep running
    // The reply is `later`, and the answer arrives through the callback. The recorder answers
    // inside `show`, so "No" (false) is recorded before the call returns and the job keeps
    // running.
    EXPECT_EQ(app.applicationShouldTerminate([&](bool r) { replies.push_back(r); }), terminate_reply::later);
    std::vector<bool> close_answers;
    // Closing the window returns false and also reports false through its callback, after the same
    // question.
    EXPECT_FALSE(app.windowShouldClose([&](bool close) { close_answers.push_back(close); }));
    EXPECT_EQ(close_answers, std::vector<bool>{false});
    EXPECT_EQ(app.totalProcessingJobs(), 1u);
    ASSERT_EQ(ui.alerts.size(), 2u);
    EXPECT_EQ(ui.alerts[0].title, "Processing jobs remain in queue.");
    EXPECT_EQ(ui.alerts[0].text, "Cancel all processing and quit?");

    ui.answer = kv::appkit::alert_first_button; // "Yes": stop, then quit
    // The gate opens as "Yes" is given, so the held job can end once it is cancelled. The true
    // reply is already recorded when applicationShouldTerminate returns.
    ui.before_answer = [&] { in_load.open(); };
    EXPECT_EQ(app.applicationShouldTerminate([&](bool r) { replies.push_back(r); }), terminate_reply::later);
    EXPECT_EQ(replies, (std::vector<bool>{false, true}));
    EXPECT_EQ(app.totalProcessingJobs(), 0u);
}

} // namespace
