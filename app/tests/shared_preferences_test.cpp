// The preferences file is shared by every process of the user: the console
// program and any number of windows. None may lose another's keys, move the
// sequence counter back or give a number twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "app/application.h"
#include "tests/support/command.h"
#include "tests/support/temp_folder.h"
#include "tests/support/waits.h"

namespace fs = std::filesystem;
using namespace kv::app;
using C = settings_control;

namespace {

class SharedPreferences : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir.empty()) << "no temporary folder";
        prefs = (dir / "prefs").string();
    }

    // A launched application over its own store of the file, as a window has.
    struct window {
        preferences_store store;
        application app;
        explicit window(const std::string& path) : store(path), app(config(store))
        {
            EXPECT_TRUE(app.will_finish_launching());
            EXPECT_TRUE(app.did_finish_launching());
        }
        ~window() { app.will_terminate(); }
        static application_config config(preferences_store& store)
        {
            application_config c;
            c.preferences = &store;
            c.physical_cpu_count = [] { return 1; };
            return c;
        }
        int take() { return app.job_queue()->get_sequence_start_and_increment(); }
    };

    const kv::test_support::temp_folder own_folder{"kv_shared_prefs_"};
    const fs::path dir{own_folder.path()};
    std::string prefs;
};

TEST_F(SharedPreferences, TheConsoleAndAnOpenWindowKeepEachOthersKeysAndNumbers)
{
    const fs::path here = fs::read_symlink("/proc/self/exe").parent_path();
    const std::string kelvane = (here / "kelvane").string();
    if (!fs::exists(kelvane))
        GTEST_SKIP() << "kelvane not built";
    std::ofstream(dir / "x.RAF") << "not really a raw";
    const std::string console = "'" + kelvane + "' --prefs '" + prefs + "' --set dngOptions_previewSize=3 '" +
                                (dir / "x.RAF").string() + "' >/dev/null 2>&1";

    window w(prefs);
    w.app.settings().checkKeyDown(C::sequenceStartText, "7");
    w.app.settings().checkKeyDown(C::fileNamePart1, "Sequence Number");

    // The console stores its key and takes 7 (the conversion itself fails).
    kv::test_support::run_command(console);
    {
        preferences_store file(prefs);
        ASSERT_EQ(file.integer("dngOptions_previewSize"), 3);
        ASSERT_EQ(file.integer("fileNameOptions_sequenceStart"), 8);
    }

    // The window's later writes (a tab, a checkbox) keep both; its example
    // and its next job have the console's next number.
    w.app.settings().tab_selected(2);
    w.app.settings().set_state(C::exifCheckbox, 0);
    w.app.settings().updateFileNameExampleText();
    EXPECT_EQ(w.app.job_queue()->sequence_start(), 8);
    EXPECT_EQ(w.app.settings().state(C::fileNameExampleText).text, "08.dng");
    EXPECT_EQ(w.take(), 8);
    kv::test_support::run_command(console);
    EXPECT_EQ(w.take(), 10);

    preferences_store file(prefs);
    EXPECT_EQ(file.integer("dngOptions_previewSize"), 3);
    EXPECT_EQ(file.integer("settingsTabViewItem"), 2);
    EXPECT_FALSE(file.boolean("dngOptions_preserveExif"));
    EXPECT_EQ(file.string("fileNameOptions_part1"), "Sequence Number");
    EXPECT_EQ(file.integer("fileNameOptions_sequenceStart"), 11);
}

TEST_F(SharedPreferences, TwoWindowsWorkingAtOnceTakeEveryNumberOnce)
{
    constexpr int rounds = 15;
    ASSERT_TRUE(preferences_store(prefs).set("fileNameOptions_sequenceStart", int64_t{1}));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Each window stores controls of its own and takes numbers; the second
    // is another process, forked before either window exists.
    auto work = [&](int id) {
        window w(prefs);
        std::vector<int> taken;
        for (int i = 0; i < rounds; ++i) {
            w.app.settings().checkKeyDown(id == 0 ? C::makeText : C::modelText, wxString::Format("w%d_%d", id, i));
            w.app.settings().tab_selected(i % 4);
            taken.push_back(w.take());
        }
        return taken;
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        const std::vector<int> taken = work(1);
        const auto bytes = static_cast<ssize_t>(taken.size() * sizeof(int));
        ::_exit(::write(fds[1], taken.data(), static_cast<size_t>(bytes)) == bytes ? 0 : 1);
    }
    ::close(fds[1]);
    std::vector<int> taken = work(0);
    std::string told;
    kv::test_support::read_to_end(fds[0], &told, "the child process");
    ::close(fds[0]);
    for (size_t at = 0; at + sizeof(int) <= told.size(); at += sizeof(int)) {
        int n = 0;
        std::memcpy(&n, told.data() + at, sizeof n);
        taken.push_back(n);
    }
    int status = 0;
    ASSERT_TRUE(kv::test_support::wait_for_end(child, &status, "the child process"));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::sort(taken.begin(), taken.end());
    ASSERT_EQ(taken.size(), static_cast<size_t>(2 * rounds));
    for (size_t i = 0; i < taken.size(); ++i)
        ASSERT_EQ(taken[i], 1 + static_cast<int>(i)) << "a number was given twice or skipped";
    preferences_store file(prefs);
    EXPECT_EQ(file.integer("fileNameOptions_sequenceStart"), 1 + 2 * rounds);
    EXPECT_EQ(file.string("dngOptions_make"), "w0_" + std::to_string(rounds - 1));
    EXPECT_EQ(file.string("dngOptions_model"), "w1_" + std::to_string(rounds - 1));
}

} // namespace
