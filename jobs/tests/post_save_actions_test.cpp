#include "jobs/post_save_actions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/appkit/file_attributes.h"
#include "tests/support/command.h"
#include "tests/support/file_locks.h"

namespace fs = std::filesystem;
using namespace kv::jobs;

namespace {

std::string run(const std::string& cmd)
{
    return kv::test_support::command_output(cmd);
}

bool have(const char* tool)
{
    return kv::test_support::have_program(tool);
}

class PostSave : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("kv_postsave_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        input = (dir / "DSCF0001.RAF").string();
        output = (dir / "DSCF0001.dng").string();
        std::ofstream(input) << "raf";
        std::ofstream(output) << "dng";
        written = kv::appkit::open_regular_file(output).identity();
        timespec t{input_time, 0};
        kv::appkit::set_modification_time(kv::appkit::open_regular_file(input), t);
        job.mAppendXmpKeywords = false;
    }
    void TearDown() override
    {
        // Locked files cannot be removed.
        for (auto& e : fs::recursive_directory_iterator(dir))
            kv::test_support::unlock_file(kv::appkit::open_regular_file(e.path().string()));
        fs::remove_all(dir);
    }
    // The actions after a save that wrote `output`.
    void act() { apply_post_save_actions(job, wxString(input), wxString(output), dng_saved_file{output, written}); }
    long mtime(const std::string& p)
    {
        struct stat st { };
        ::stat(p.c_str(), &st);
        return st.st_mtime;
    }

    static constexpr time_t input_time = 1584198566;
    fs::path dir;
    std::string input, output;
    kv::appkit::file_identity written; // of the file the save wrote at `output`
    OstranaProcessingJob job;
};

// What an action could change about a file, read without following a link.
struct file_state {
    mode_t mode = 0;
    time_t mtime = 0;
    bool locked = false;
    bool tagged = false;
    bool operator==(const file_state&) const = default;
};

file_state state_of(const std::string& path)
{
    file_state s;
    struct stat st { };
    if (::lstat(path.c_str(), &st) != 0)
        return s;
    s.mode = st.st_mode;
    s.mtime = st.st_mtime;
    s.locked = kv::test_support::is_locked(kv::appkit::open_regular_file(path));
    std::vector<std::string> tags;
    s.tagged = !S_ISLNK(st.st_mode) && kv::appkit::read_file_tags(path, &tags);
    return s;
}

std::ostream& operator<<(std::ostream& out, const file_state& s)
{
    return out << "mode " << std::oct << s.mode << std::dec << " mtime " << s.mtime << " locked " << s.locked
               << " tagged " << s.tagged;
}

TEST_F(PostSave, KeywordsBecomeTagsTrimmedAndWithoutEmptyPieces)
{
    struct {
        const char* keywords;
        std::vector<std::string> tags;
    } cases[] = {
        {" alpha , ,\n beta\t", {"alpha", "beta"}},
        {"one", {"one"}},
        {" , ,", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keyword_tags(c.keywords), c.tags) << c.keywords;

    job.mAppendXmpKeywords = true;
    job.mKeywords = " alpha , , beta ";
    act();
    if (have("getfattr")) {
        EXPECT_EQ(run("getfattr --only-values -n user.xdg.tags '" + output + "' 2>/dev/null"), "alpha,beta");
    }
    std::vector<std::string> tags;
    ASSERT_TRUE(kv::appkit::read_file_tags(output, &tags));
    EXPECT_EQ(tags, (std::vector<std::string>{"alpha", "beta"}));
}

TEST_F(PostSave, NoTagsWhenKeywordsAreOff)
{
    job.mKeywords = "alpha";
    act();
    std::vector<std::string> tags;
    EXPECT_FALSE(kv::appkit::read_file_tags(output, &tags));
}

TEST_F(PostSave, DatesOfTheInputForPlainJobsOnly)
{
    job.mPreserveOriginalFileDate = true;
    const long before = mtime(output);
    job.mExternalEdit = true;
    act();
    EXPECT_EQ(mtime(output), before); // an external edit keeps the new write's date

    job.mExternalEdit = false;
    act();
    EXPECT_EQ(mtime(output), 1584198566);
    if (have("stat")) {
        EXPECT_EQ(run("stat -c %Y '" + output + "'"), "1584198566\n");
    }
}

TEST_F(PostSave, LockedAndDatedTogether)
{
    job.mPreserveOriginalFileDate = true;
    job.mLockOutputFile = true;
    act();
    EXPECT_TRUE(kv::test_support::is_locked(kv::appkit::open_regular_file(output)));
    EXPECT_EQ(mtime(output), 1584198566);
    if (have("lsattr")) {
        std::string attrs = run("lsattr '" + output + "' 2>/dev/null");
        struct stat st { };
        ::stat(output.c_str(), &st);
        // Either the immutable flag or, where it is refused, no write bits.
        EXPECT_TRUE(attrs.substr(0, attrs.find(' ')).find('i') != std::string::npos || (st.st_mode & 0222) == 0)
            << attrs;
    }
}

// Between the save and its actions, another user who can write the folder
// puts something else at the new file's name. Each action (date, tags,
// lock) then changes nothing: not the file the name now leads to, not
// what is at the name, and not the file written either. With the name
// left alone, each action lands on the file written.
TEST_F(PostSave, ANameSwappedAfterTheSaveLeadsTheActionsNowhere)
{
    struct action {
        const char* what;
        void (*ask)(OstranaProcessingJob&);
        void (*check_done)(const std::string& file);
    } actions[] = {
        {"date", [](OstranaProcessingJob& j) { j.mPreserveOriginalFileDate = true; },
         [](const std::string& f) { EXPECT_EQ(state_of(f).mtime, input_time); }},
        {"tags",
         [](OstranaProcessingJob& j) {
             j.mAppendXmpKeywords = true;
             j.mKeywords = "alpha";
         },
         [](const std::string& f) {
             std::vector<std::string> tags;
             EXPECT_TRUE(kv::appkit::read_file_tags(f, &tags));
             EXPECT_EQ(tags, std::vector<std::string>{"alpha"});
         }},
        {"lock", [](OstranaProcessingJob& j) { j.mLockOutputFile = true; },
         [](const std::string& f) { EXPECT_TRUE(kv::test_support::is_locked(kv::appkit::open_regular_file(f))); }},
    };
    // Each swap leaves the file written at `moved` and puts something at
    // `name`; it answers the path of the other file to watch.
    struct swap {
        const char* what;
        std::string (*make)(const std::string& name, const std::string& other);
    } swaps[] = {
        {"nothing swapped", nullptr},
        {"a link to another file",
         [](const std::string& name, const std::string& other) {
             fs::create_symlink(other, name);
             return other;
         }},
        {"a hard link to another file",
         [](const std::string& name, const std::string& other) {
             fs::create_hard_link(other, name);
             return other;
         }},
        {"another regular file moved in",
         [](const std::string& name, const std::string& other) {
             fs::rename(other, name);
             return name;
         }},
        {"a FIFO",
         [](const std::string& name, const std::string&) {
             EXPECT_EQ(::mkfifo(name.c_str(), 0644), 0);
             return name;
         }},
    };
    int round = 0;
    for (const action& a : actions) {
        for (const swap& w : swaps) {
            SCOPED_TRACE(std::string(a.what) + ", " + w.what);
            const fs::path folder = dir / std::to_string(++round);
            fs::create_directories(folder);
            const std::string name = (folder / "DSCF0001.dng").string();
            const std::string moved = (folder / "moved.dng").string();
            const std::string other = (folder / "other.dng").string();
            std::ofstream(name) << "dng";
            const kv::appkit::file_identity saved = kv::appkit::open_regular_file(name).identity();
            std::ofstream(other) << "someone else's";
            ::chmod(other.c_str(), 0644);
            kv::appkit::set_modification_time(kv::appkit::open_regular_file(other), timespec{1000000000, 0});

            OstranaProcessingJob j;
            j.mAppendXmpKeywords = false;
            a.ask(j);
            if (!w.make) {
                apply_post_save_actions(j, wxString(input), wxString(name), dng_saved_file{name, saved});
                a.check_done(name);
                continue;
            }
            fs::rename(name, moved);
            const file_state written_before = state_of(moved);
            const std::string watched = w.make(name, other);
            const file_state watched_before = state_of(watched);
            const file_state at_name_before = state_of(name);
            apply_post_save_actions(j, wxString(input), wxString(name), dng_saved_file{name, saved});
            EXPECT_EQ(state_of(watched), watched_before);
            EXPECT_EQ(state_of(name), at_name_before);
            EXPECT_EQ(state_of(moved), written_before);
        }
    }
}

// An external edit replaces the file that a link at its name leads to: the
// actions reach that file, which the save names, and leave the link alone.
TEST_F(PostSave, AnExternalEditIsActedOnThroughTheFileItReplaced)
{
    const std::string link = (dir / "edit-link.dng").string();
    fs::create_symlink(output, link);
    const file_state link_before = state_of(link);
    job.mExternalEdit = true;
    job.mLockOutputFile = true;
    job.mAppendXmpKeywords = true;
    job.mKeywords = "alpha";
    apply_post_save_actions(job, wxString(input), wxString(link), dng_saved_file{output, written});
    EXPECT_TRUE(kv::test_support::is_locked(kv::appkit::open_regular_file(output)));
    std::vector<std::string> tags;
    EXPECT_TRUE(kv::appkit::read_file_tags(output, &tags));
    EXPECT_EQ(state_of(link), link_before);
}

TEST_F(PostSave, OpenWithStartsTheApplicationOnlyWhenItIsAnExecutableFile)
{
    std::string marker = (dir / "opened").string();
    std::string viewer = (dir / "viewer").string();
    std::ofstream(viewer) << "#!/bin/sh\necho \"$1\" > '" << marker << ".tmp' && mv '" << marker << ".tmp' '" << marker
                          << "'\n";
    ::chmod(viewer.c_str(), 0755);
    job.mOpenWithApp = true;

    for (const std::string& not_app : {dir.string(), input, std::string("viewer"), std::string()}) {
        job.mOpenWithAppPath = not_app;
        act();
    }
    job.mOpenWithApp = false;
    job.mOpenWithAppPath = viewer;
    act();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(marker));

    job.mOpenWithApp = true;
    act();
    for (int i = 0; i < 500 && !fs::exists(marker); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(marker);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, output);
}

// The open-with program is handed the new file's name only while that name
// still leads to the file written: a name swapped for a link to another
// file, or for another file, is handed to nothing.
TEST_F(PostSave, OpenWithIsNotHandedASwappedName)
{
    const std::string viewer = (dir / "viewer").string();
    std::ofstream(viewer) << "#!/bin/sh\necho \"$1\" > \"$1.opened.tmp\" && mv \"$1.opened.tmp\" \"$1.opened\"\n";
    ::chmod(viewer.c_str(), 0755);
    job.mOpenWithApp = true;
    job.mOpenWithAppPath = viewer;
    struct row {
        const char* what;
        void (*swap)(const std::string& name, const std::string& other);
    } rows[] = {
        {"a link to another file",
         [](const std::string& name, const std::string& other) { fs::create_symlink(other, name); }},
        {"another file moved in", [](const std::string& name, const std::string& other) { fs::rename(other, name); }},
    };
    int round = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const fs::path folder = dir / ("swap" + std::to_string(++round));
        fs::create_directories(folder);
        const std::string name = (folder / "DSCF0001.dng").string();
        const std::string other = (folder / "other.dng").string();
        std::ofstream(name) << "dng";
        const kv::appkit::file_identity saved = kv::appkit::open_regular_file(name).identity();
        std::ofstream(other) << "someone else's";
        fs::rename(name, (folder / "moved.dng").string());
        r.swap(name, other);
        apply_post_save_actions(job, wxString(input), wxString(name), dng_saved_file{name, saved});
    }
    // The name left alone: handed on. Its viewer is started after the
    // others, so once it has run they have had their chance too.
    const std::string name = (dir / "kept.dng").string();
    std::ofstream(name) << "dng";
    apply_post_save_actions(job, wxString(input), wxString(name),
                            dng_saved_file{name, kv::appkit::open_regular_file(name).identity()});
    for (int i = 0; i < 500 && !fs::exists(name + ".opened"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(fs::exists(name + ".opened"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int i = 1; i <= round; ++i)
        EXPECT_FALSE(fs::exists(dir / ("swap" + std::to_string(i)) / "DSCF0001.dng.opened")) << i;
}

TEST_F(PostSave, FailuresAreSilent)
{
    job.mAppendXmpKeywords = true;
    job.mKeywords = "a";
    job.mPreserveOriginalFileDate = true;
    job.mLockOutputFile = true;
    job.mOpenWithApp = true;
    job.mOpenWithAppPath = "/nonexistent/app";
    input = (dir / "missing.RAF").string();
    output = (dir / "missing.dng").string();
    act(); // nothing to act on; must not throw or create anything
    EXPECT_FALSE(fs::exists(output));
}

} // namespace
