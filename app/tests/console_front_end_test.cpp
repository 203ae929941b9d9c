#include "app/console_front_end.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#include "tools/rafwriter/raf_writer.h"
#include "tests/support/command.h"

namespace fs = std::filesystem;
using namespace kv::app;

namespace {

TEST(ConsoleArguments, Table)
{
    struct row {
        std::vector<const char*> args;
        bool ok;
        std::vector<std::string> paths, sets;
        std::string prefs;
        bool yes, help;
    };
    std::vector<row> rows = {
        {{"a.raf", "b"}, true, {"a.raf", "b"}, {}, "", false, false},
        {{"--prefs", "p.conf", "--set", "dngOptions_lockOutputFile=YES", "x"}, true, {"x"},
         {"dngOptions_lockOutputFile=YES"}, "p.conf", false, false},
        {{"--prefs=p", "--set=a=b", "--yes", "--", "--weird-name.raf"}, true, {"--weird-name.raf"}, {"a=b"}, "p",
         true, false},
        {{"--yes", "--no", "-h"}, true, {}, {}, "", false, true},
        {{"--set", "novalue"}, false, {}, {}, "", false, false},
        {{"--set"}, false, {}, {}, "", false, false},
        {{"--prefs="}, false, {}, {}, "", false, false},
        {{"--frobnicate"}, false, {}, {}, "", false, false},
    };
    for (const auto& r : rows) {
        std::vector<char*> argv = {const_cast<char*>("kelvane")};
        for (const char* a : r.args)
            argv.push_back(const_cast<char*>(a));
        console_options o;
        std::string error;
        bool ok = parse_console_arguments(int(argv.size()), argv.data(), &o, &error);
        EXPECT_EQ(ok, r.ok) << r.args.front();
        if (!ok) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(o.paths, r.paths);
        EXPECT_EQ(o.sets, r.sets);
        EXPECT_EQ(o.prefs_path, r.prefs);
        EXPECT_EQ(o.answer_yes, r.yes);
        EXPECT_EQ(o.help, r.help);
    }
}

struct result {
    int status;
    std::string out;
};

result run(const std::string& cmd)
{
    const kv::test_support::command_result r = kv::test_support::run_command(cmd + " 2>&1");
    return result{r.status, r.out};
}

class ConsoleProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The program is built beside this test, in the build tree's app folder.
        const fs::path here = fs::read_symlink("/proc/self/exe").parent_path();
        kelvane = (here / "kelvane").string();
        rafwriter = (here.parent_path() / "tools/rafwriter/kv_rafwriter").string();
        if (!fs::exists(kelvane))
            GTEST_SKIP() << "kelvane not built";
        dir = fs::temp_directory_path() / ("kv_console_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "photos/sub");
        base = "XDG_CONFIG_HOME='" + (dir / "config").string() + "' '" + kelvane + "' --prefs '" +
               (dir / "prefs").string() + "' ";
    }
    void TearDown() override
    {
        if (!dir.empty())
            fs::remove_all(dir);
    }
    fs::path dir;
    std::string kelvane, rafwriter, base;
};

TEST_F(ConsoleProgram, HelpUsageAndBadSettings)
{
    result help = run("'" + kelvane + "' --help");
    EXPECT_EQ(help.status, exit_ok);
    EXPECT_NE(help.out.find("--prefs FILE"), std::string::npos);
    EXPECT_NE(help.out.find("--set KEY=VALUE"), std::string::npos);
    EXPECT_EQ(run("'" + kelvane + "'").status, exit_usage);
    EXPECT_EQ(run("'" + kelvane + "' --bogus x").status, exit_usage);
    result bad = run(base + "--set no_such_key=1 '" + dir.string() + "'");
    EXPECT_EQ(bad.status, exit_usage);
    EXPECT_NE(bad.out.find("no_such_key"), std::string::npos);
}

TEST_F(ConsoleProgram, UnsupportedAndMissingFilesFail)
{
    std::ofstream(dir / "notes.pdf") << "x";
    result r = run(base + "'" + (dir / "notes.pdf").string() + "'");
    EXPECT_EQ(r.status, exit_failed);
    EXPECT_NE(r.out.find("Unsupported Image File Type"), std::string::npos);
    r = run(base + "'" + (dir / "gone.raf").string() + "'");
    EXPECT_EQ(r.status, exit_failed);
    EXPECT_NE(r.out.find("cannot read"), std::string::npos);
}

TEST_F(ConsoleProgram, ConvertsAFolderAndTheExitStatusTellsTheOutcome)
{
    if (!fs::exists(rafwriter))
        GTEST_SKIP() << "kv_rafwriter not built";
    ASSERT_EQ(run("'" + rafwriter + "' '" + (dir / "photos/DSCF0001.RAF").string() + "' --preset xtrans-small").status, 0);
    ASSERT_EQ(run("'" + rafwriter + "' '" + (dir / "photos/sub/DSCF0002.raf").string() + "' --preset bayer-small").status, 0);
    std::ofstream(dir / "photos/sub/readme.txt") << "x";

    result r = run(base + "--set fileNameOptions_sequenceStart=5 '" + (dir / "photos").string() + "'");
    for (const char* name : {"DSCF0001.RAF", "DSCF0002.raf"}) {
        EXPECT_NE(r.out.find(std::string("[T1] ") + name + ": Loading RAW image...\n"), std::string::npos) << r.out;
        const bool failed = r.out.find(std::string("[T1] ") + name + ": ERROR: ") != std::string::npos;
        const bool saved = r.out.find(std::string("[T1] ") + name + ": Success. Saved to ") != std::string::npos;
        EXPECT_NE(failed, saved) << r.out; // each job ends one way
    }
    const bool any_error = r.out.find(": ERROR: ") != std::string::npos;
    EXPECT_EQ(r.status, any_error ? exit_failed : exit_ok) << r.out;
    // The store in --prefs took the setting and the sequence moved on by one per file.
    std::ifstream prefs(dir / "prefs");
    std::string text((std::istreambuf_iterator<char>(prefs)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("fileNameOptions_sequenceStart=i:7"), std::string::npos) << text;
}

TEST_F(ConsoleProgram, BayerAboveIso12799WithEverythingOffConvertsEndToEnd)
{
    kv::rafwriter::raf_description d;
    ASSERT_TRUE(kv::rafwriter::preset_description("bayer-small", &d));
    d.iso = 25600;
    std::string error;
    ASSERT_TRUE(kv::rafwriter::write_raf_file((dir / "photos/HIGH.RAF").string(), d,
                                              kv::rafwriter::make_scene_mosaic(d), &error))
        << error;
    result r = run(base + "--set rawOptions_luminanceNoiseReductionLevel=1 --set rawOptions_colorNoiseReductionLevel=1 "
                          "--set rawOptions_sharpeningLevel=1 --set rawOptions_lensCorrectionsType=0 "
                          "--set dngOptions_compressionOption=90 '" + (dir / "photos/HIGH.RAF").string() + "'");
    // The short path: the image never enters the working space.
    EXPECT_EQ(r.out.find("Bit depth conversion"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[T1] HIGH.RAF: Saving...\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[T1] HIGH.RAF: Success. Saved to \"" + (dir / "photos/HIGH.dng").string() + "\""),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.status, exit_ok) << r.out;
    EXPECT_TRUE(fs::exists(dir / "photos/HIGH.dng"));
}

} // namespace
