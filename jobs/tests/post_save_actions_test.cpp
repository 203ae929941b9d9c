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
        timespec t{1584198566, 0};
        kv::appkit::set_modification_time(kv::appkit::open_regular_file(input), t);
        job.mAppendXmpKeywords = false;
    }
    void TearDown() override
    {
        for (auto& e : fs::directory_iterator(dir))
            kv::appkit::unlock_file(e.path().string()); // locked files cannot be removed
        fs::remove_all(dir);
    }
    void act() { apply_post_save_actions(job, wxString(input), wxString(output)); }
    long mtime(const std::string& p)
    {
        struct stat st { };
        ::stat(p.c_str(), &st);
        return st.st_mtime;
    }

    fs::path dir;
    std::string input, output;
    OstranaProcessingJob job;
};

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
    EXPECT_TRUE(kv::appkit::is_locked(output));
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
