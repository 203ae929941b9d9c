/*
 * Tests for the intake path, which turns paths handed to openFiles into conversion jobs. Each test
 * fills an intake_services with pointers to fixture-owned settings, a job queue and a recording
 * alert presenter. It then calls openFiles or one of the helpers beneath it, such as
 * external_edit_stems, find_associated_raf or collect_chosen_files. Finally it pops the queued
 * jobs and checks their input and output paths, the external-edit flag, the alert titles and how
 * many sequence numbers intake took. recording_alerts stands in for the user, so the branches that
 * ask a question run without a window.
 */
#include "app/file_intake.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "app/file_names.h"
#include "jobs/tests/counted_numbers.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using namespace kv::app;

namespace {

// Alert presenter that records every title it is shown. show answers at once: alerts with two or
// more buttons get `answer`, any other alert gets the first button. A test can therefore check
// both the question asked and what each reply leads to.
struct recording_alerts : kv::appkit::alert_presenter {
    std::vector<std::string> titles;
    // Reply given to two-button alerts; tests change it per run, and it starts as the second
    // button.
    int answer = kv::appkit::alert_second_button;
    void show(const kv::appkit::alert& a, std::function<void(int)> done) override
    {
        titles.push_back(a.title.ToStdString());
        // A one-button alert gets the first button whatever `answer` holds, since there is no
        // other button to pick.
        if (done)
            done(a.buttons.size() >= 2 ? answer : kv::appkit::alert_first_button);
    }
    // Modal alerts are recorded too, but `answer` is not consulted: the first button is returned
    // every time.
    int run_modal(const kv::appkit::alert& a) override
    {
        titles.push_back(a.title.ToStdString());
        return kv::appkit::alert_first_button;
    }
};

// Fixture that owns every service openFiles needs. The members further down depend on one another,
// so their declaration order matters.
class Intake : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Switches file-name conversion to the byte-preserving mode before any path is built, so
        // names that are not UTF-8 survive the round trip through wxString.
        use_byte_preserving_file_names();
        // An empty root means the temporary folder could not be made. Every later path would then
        // be relative to the working directory, so the test stops here.
        ASSERT_FALSE(root.empty()) << "no temporary folder";
        // services holds only the addresses of the fixture's members, so those members must
        // outlive every openFiles call made through it.
        services.options = &options;
        services.naming = &naming;
        services.save_to = &save_to;
        services.queue = &queue;
        services.alerts = &alerts;
    }

    // Creates root/rel, with its parent folders and one byte of content, and returns the full path
    // in the form a job is later expected to show.
    std::string touch(const std::string& rel)
    {
        fs::path p = root / rel;
        fs::create_directories(p.parent_path());
        // The temporary stream is flushed and closed at the end of this statement, so the file
        // exists before its path is returned.
        std::ofstream(p) << "x";
        return p.string();
    }
    // Test paths are handed over as UTF-8; the non-UTF-8 test instead uses a path taken from the
    // folder walk.
    wxString w(const std::string& s) { return wxString::FromUTF8(s); }

    // The queued jobs, oldest first: (input, output, external edit).
    std::vector<std::tuple<std::string, std::string, bool>> take_jobs()
    {
        std::vector<std::tuple<std::string, std::string, bool>> out;
        std::atomic<bool> cont{false};
        // The loop pops exactly the number of jobs total_jobs reported before it started, so it
        // never asks for a job that is not queued.
        for (uint64_t n = queue.total_jobs(); n > 0; --n) {
            kv::jobs::popped_job p = queue.remove_job(cont);
            out.emplace_back(p.job->mInputFile.GetFullPath().ToStdString(),
                             p.job->mOutputFile.GetFullPath().ToStdString(), p.job->mExternalEdit);
        }
        queue.drain();
        return out;
    }

    // Declared before root, which is built from its path. Members initialise in declaration order,
    // so root must stay below this line; likewise mq before nc, and nc and numbers before queue.
    const kv::test_support::temp_folder own_folder{"kv_intake_"};
    const fs::path root{own_folder.path()};
    kv::dispatch::main_queue mq;
    kv::appkit::notification_center nc{mq};
    kv::jobs::testing::counted_numbers numbers;
    // The queue takes sequence numbers from counted_numbers, so get_sequence_start_and_increment
    // shows how many intake used. It reads 1 when no number was taken and advances by one for each
    // plain job.
    kv::jobs::job_queue queue{nc, "test.JobQueue", numbers.source()};
    OstranaConversionOptionsObject options;
    output_naming_settings naming;
    save_to_settings save_to;
    recording_alerts alerts;
    intake_services services;
};

// Extension check that ignores case. Of the eight paths, the three RAFs queue in the order given.
// The XMP sidecars and the LaunchHelper text file pass without an alert, the PDF raises one alert,
// and the missing RAF is dropped with no alert at all.
TEST_F(Intake, RafFilesOfAnyCaseBecomePlainJobsSidecarsAreIgnored)
{
    std::string a = touch("IMG.RAF"), b = touch("img.Raf"), c = touch("other.raf");
    std::string x1 = touch("shot.xmp"), x2 = touch("shot.XMP"), lh = touch("LaunchHelper.txt");
    std::string pdf = touch("notes.pdf");
    openFiles(services, {w(a), w(x1), w(b), w(x2), w(lh), w(c), w(pdf), w((root / "missing.raf").string())});
    auto jobs = take_jobs();
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_EQ(std::get<0>(jobs[0]), a);
    // The output keeps the input's folder and stem and takes a lower-case dng extension, so
    // IMG.RAF becomes IMG.dng beside it.
    EXPECT_EQ(std::get<1>(jobs[0]), (root / "IMG.dng").string());
    EXPECT_EQ(std::get<0>(jobs[1]), b);
    EXPECT_EQ(std::get<0>(jobs[2]), c);
    EXPECT_FALSE(std::get<2>(jobs[0]));
    EXPECT_EQ(alerts.titles, (std::vector<std::string>{"Unsupported Image File Type"})); // only the PDF
    // The three plain jobs took numbers 1, 2 and 3, so the next start reads 4.
    EXPECT_EQ(queue.get_sequence_start_and_increment(), 4);                              // one number per plain job
}

// A folder handed to openFiles (the window's command line, a hand-over) is
// not searched, whatever its name: each draws the alert and queues
// nothing, a RAF inside included, and the RAF beside the one named like an
// external edit is not converted over it.
TEST_F(Intake, AFolderOfAnyNameDrawsTheAlertAndQueuesNothing)
{
    touch("edit.RAF");
    for (const char* name :
         {"shoot.RAF", "shoot.raf", "edit.dng", "scan.tif", "notes.xmp", "LaunchHelper.txt", "plain"}) {
        SCOPED_TRACE(name);
        alerts.titles.clear();
        // Each folder holds a RAF, so queueing nothing shows that the folder was not searched, not
        // that it was empty.
        touch(std::string(name) + "/A.RAF");
        openFiles(services, {w((root / name).string())});
        EXPECT_TRUE(take_jobs().empty());
        EXPECT_EQ(alerts.titles, (std::vector<std::string>{"Unsupported Image File Type"}));
    }
    // After all seven folders no number has been taken, so the next start is still 1.
    EXPECT_EQ(queue.get_sequence_start_and_increment(), 1); // no number taken
}

// Runs save_to modes 0, 1 and 2 with the same input given twice. In a failing case this shows that
// one alert covers both copies; in a good case it shows that two jobs are queued.
TEST_F(Intake, SaveToModes)
{
    std::string a = touch("in/DSCF0001.RAF");
    fs::create_directories(root / "chosen");
    struct row {
        const char* name;
        int mode;
        std::string subfolder, folder;
        std::string expected_output; // empty: nothing queued, one alert
    };
    // Row order matters here: the "reused" row runs after "created", so it finds the Exports
    // folder already there.
    std::vector<row> rows = {
        {"input folder", 0, "", "", (root / "in/DSCF0001.dng").string()},
        {"sub-folder, created", 1, "Exports", "", (root / "in/Exports/DSCF0001.dng").string()},
        {"sub-folder, reused", 1, "Exports", "", (root / "in/Exports/DSCF0001.dng").string()},
        {"sub-folder name that is not one component", 1, "../up", "", ""},
        {"chosen folder", 2, "", (root / "chosen").string(), (root / "chosen/DSCF0001.dng").string()},
        {"chosen folder empty", 2, "", "", ""},
        {"chosen folder relative", 2, "", "chosen", ""},
        {"chosen folder missing", 2, "", (root / "nowhere").string(), ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        alerts.titles.clear();
        save_to.mSaveToLocation = r.mode;
        save_to.mSaveToSubfolderName = w(r.subfolder);
        save_to.mSaveToFolderPath = w(r.folder);
        // The same path twice: intake neither drops the duplicate (two jobs) nor repeats the error
        // alert (one title).
        openFiles(services, {w(a), w(a)});
        auto jobs = take_jobs();
        if (r.expected_output.empty()) {
            EXPECT_TRUE(jobs.empty());
            EXPECT_EQ(alerts.titles, (std::vector<std::string>{"Output Folder Error"})); // one alert for both
        } else {
            ASSERT_EQ(jobs.size(), 2u);
            EXPECT_EQ(std::get<1>(jobs[0]), r.expected_output);
            EXPECT_TRUE(alerts.titles.empty());
        }
    }
    // The sub-folder made by the "created" row is still there after all rows have run.
    EXPECT_TRUE(fs::is_directory(root / "in/Exports"));
}

// external_edit_stems lists the candidate RAF stems to try for an edit, in order and with
// duplicates kept. Reading the rows: DSCF0001-Edit-2 gives DSCF0001 and then DSCF0001-Edit twice,
// "-x" gives two empty stems, and a name with no dash, underscore or marker gives none.
TEST_F(Intake, ExternalEditStemsInOrder)
{
    struct row {
        const char* name;
        std::vector<const char*> stems;
    };
    std::vector<row> rows = {
        {"DSCF0001-Edit-2", {"DSCF0001", "DSCF0001-Edit", "DSCF0001-Edit"}},
        {"-x", {"", ""}},
        {"DSCF0001-OstranaEdit", {"DSCF0001", "DSCF0001", "DSCF0001", "DSCF0001"}},
        {"a_b__c", {"a", "a_b_", "a_b"}},
        {"shot (2)", {"shot", "shot"}},
        {"plain", {}},
    };
    for (const auto& r : rows) {
        std::vector<std::string> got;
        for (const wxString& s : external_edit_stems(r.name))
            got.push_back(s.ToStdString());
        EXPECT_EQ(got, std::vector<std::string>(r.stems.begin(), r.stems.end())) << r.name;
    }
}

// Each row plants files beside an edit and opens the edit once with each answer. A match queues
// the RAF as input and the edit itself as output, with the external-edit flag set. A marked DNG is
// overwritten without a question; any other edit asks first, and only the first button queues a
// job.
TEST_F(Intake, ExternalEditFindsTheRafAndAsksFirst)
{
    struct row {
        const char* name;
        std::vector<std::string> files; // created beside the edit
        std::string edit;
        std::string expected_raf; // empty: "File Open Error"
        bool asked;
    };
    std::vector<row> rows = {
        {"marked TIFF", {"DSCF0001.raf"}, "DSCF0001-OstranaEdit.tif", "DSCF0001.raf", true},
        {"marked DNG: no question", {"DSCF0001.raf"}, "DSCF0001-OstranaEdit.dng", "DSCF0001.raf", false},
        {"plain DNG name: asked", {"DSCF0001.raf"}, "DSCF0001.dng", "DSCF0001.raf", true},
        {"camera's upper-case extension", {"DSCF0001.RAF"}, "DSCF0001-OstranaEdit.TIFF", "DSCF0001.RAF", true},
        {"mixed-case extension", {"DSCF0001.Raf"}, "DSCF0001-OstranaEdit.tif", "DSCF0001.Raf", true},
        {"editor's suffix, first dash",
         {"DSCF0001.raf", "DSCF0001-Edit.raf"},
         "DSCF0001-Edit-2.tif",
         "DSCF0001.raf",
         true},
        {"editor's suffix, last dash", {"DSCF0001-Edit.raf"}, "DSCF0001-Edit-2.tif", "DSCF0001-Edit.raf", true},
        {"underscore", {"IMG.raf"}, "IMG_edited.tif", "IMG.raf", true},
        {"no RAF", {"OTHER.raf"}, "DSCF0001-OstranaEdit.tif", "", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        fs::path dir = root / "case";
        // The case folder is wiped for each row, so a RAF planted for an earlier row cannot be
        // matched.
        fs::remove_all(dir);
        for (auto& f : r.files)
            touch("case/" + f);
        std::string edit = touch("case/" + r.edit);
        for (int answer : {kv::appkit::alert_first_button, kv::appkit::alert_second_button}) {
            alerts.titles.clear();
            alerts.answer = answer;
            openFiles(services, {w(edit)});
            auto jobs = take_jobs();
            if (r.expected_raf.empty()) {
                EXPECT_TRUE(jobs.empty());
                EXPECT_EQ(alerts.titles, (std::vector<std::string>{"File Open Error"}));
                // When no RAF is found no question is shown, so both answers lead to the same
                // single error alert.
                continue;
            }
            EXPECT_EQ(alerts.titles.size(), r.asked ? 1u : 0u);
            if (r.asked) {
                EXPECT_EQ(alerts.titles[0], "Overwrite External Edit Image");
            }
            bool queued = !r.asked || answer == kv::appkit::alert_first_button;
            ASSERT_EQ(jobs.size(), queued ? 1u : 0u);
            if (queued) {
                EXPECT_EQ(std::get<0>(jobs[0]), (dir / r.expected_raf).string());
                EXPECT_EQ(std::get<1>(jobs[0]), edit); // written over the edit
                EXPECT_TRUE(std::get<2>(jobs[0]));
            }
        }
    }
    // External edits take no sequence number, so after every row and answer the start is still 1.
    EXPECT_EQ(queue.get_sequence_start_and_increment(), 1); // external edits take no sequence number
}

// find_associated_raf cuts the marker from the file name only. x-OstranaEdit.tif finds x.raf in
// its own folder, not shoot.raf, which cutting the marker out of the folder name would reach.
TEST_F(Intake, MarkerInAFolderNameIsNotCut)
{
    touch("shoot-OstranaEdit/x.raf");
    touch("shoot.raf"); // what cutting the whole path would find
    std::string edit = touch("shoot-OstranaEdit/x-OstranaEdit.tif");
    EXPECT_EQ(find_associated_raf(w(edit)).ToStdString(), (root / "shoot-OstranaEdit/x.raf").string());
    std::string lone = touch("shoot-OstranaEdit/y.tif");
    // A file without the marker, and with no RAF of its own stem, gives an empty result.
    EXPECT_EQ(find_associated_raf(w(lone)), wxString());
}

// collect_chosen_files expands a folder into its RAF files, recursing into subfolders but skipping
// hidden entries. A file argument is kept whatever its type, and a missing path is dropped. In
// this layout the expected order is A, b, C, then the file.
TEST_F(Intake, FoldersAreWalkedForRafFilesSkippingHiddenEntries)
{
    std::string a = touch("top/A.RAF"), b = touch("top/sub/b.raf"), c = touch("top/sub/deeper/C.Raf");
    touch("top/.hidden.raf");
    touch("top/.cache/D.raf");
    touch("top/sub/readme.txt");
    touch("top/sub/e.tif");
    std::string file = touch("single.tif");
    // Following this link would list A.RAF a second time, so the exact expected list proves the
    // link is not followed.
    fs::create_symlink(root / "top", root / "top/sub/loop"); // not followed inside the walk
    std::vector<std::string> got;
    for (const chosen_file& f :
         collect_chosen_files({w((root / "top").string()), w(file), w((root / "gone").string())}, nullptr))
        got.push_back(f.path.ToStdString());
    EXPECT_EQ(got, (std::vector<std::string>{a, b, c, file}));
}

// A RAF whose name holds bytes that are not UTF-8 is found by walking its folder and then queued.
// The job's input and output give back the exact bytes through file_name_bytes.
TEST_F(Intake, NamesThatAreNotUtf8SurviveIntake)
{
    const std::string name = (root / "bad\xff\xfe-name.RAF").string();
    std::ofstream(name) << "x";
    wxString path;
    // Checks first that the byte name can become a wxString at all under the mode set in SetUp.
    ASSERT_TRUE(file_name_from_bytes(name, &path));
    const std::vector<chosen_file> found = collect_chosen_files({w(root.string())}, nullptr);
    ASSERT_EQ(found.size(), 1u);
    // The path comes from the folder walk, not from w, because w decodes as UTF-8 and these bytes
    // are not valid UTF-8.
    openFiles(services, {found.front().path});
    std::atomic<bool> cont{false};
    ASSERT_EQ(queue.total_jobs(), 1u);
    kv::jobs::popped_job p = queue.remove_job(cont);
    EXPECT_EQ(file_name_bytes(p.job->mInputFile.GetFullPath()), name);
    EXPECT_EQ(file_name_bytes(p.job->mOutputFile.GetFullPath()), (root / "bad\xff\xfe-name.dng").string());
    // printable_file_name writes an invalid byte as a backslash-x escape with upper-case hex
    // digits, and passes valid UTF-8 through unchanged.
    EXPECT_EQ(printable_file_name("a\xff"
                                  "b\xc3\xa9"),
              "a\\xFFb\xc3\xa9");
}

} // namespace
