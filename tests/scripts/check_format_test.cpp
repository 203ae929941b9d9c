// scripts/check_format.sh against stand-in clang-format programs: it passes
// only when the expected version ran over the sources and reported nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "tests/support/command.h"

namespace fs = std::filesystem;

namespace {

// A folder of programs for PATH: the few the script needs, taken from the
// system, and the stand-ins each case adds.
class CheckFormat : public ::testing::Test {
protected:
    void SetUp() override
    {
        bin = fs::temp_directory_path() / ("kv_check_format_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(bin);
        fs::create_directories(bin);
        for (const char* tool : {"bash", "git", "xargs", "sed", "sort", "head", "nproc", "dirname"}) {
            const std::string path = kv::test_support::command_output(std::string("command -v ") + tool);
            ASSERT_FALSE(path.empty()) << tool;
            fs::create_symlink(path.substr(0, path.find('\n')), bin / tool);
        }
    }
    void TearDown() override { fs::remove_all(bin); }

    void stand_in(const std::string& name, const std::string& body)
    {
        const fs::path p = bin / name;
        std::ofstream(p) << "#!" << fs::read_symlink(bin / "bash").string() << "\n" << body << "\n";
        fs::permissions(p, fs::perms::owner_all);
    }

    kv::test_support::command_result run_check()
    {
        return kv::test_support::run_command("PATH='" + bin.string() + "' '" + KV_SOURCE_ROOT +
                                             "/scripts/check_format.sh' 2>&1");
    }

    fs::path bin;
};

const std::string version_14 =
    "if [ \"$1\" = --version ]; then echo 'Debian clang-format version 14.0.6'; exit 0; fi\n";

TEST_F(CheckFormat, OutcomesByTool)
{
    struct row {
        const char* what;
        const char* name; // empty: no clang-format at all
        std::string body;
        int status;
        const char* says;
    };
    const row rows[] = {
        {"missing", "", "", 1, "clang-format 14 is needed"},
        {"another major version", "clang-format",
         "if [ \"$1\" = --version ]; then echo 'clang-format version 17.0.1'; fi; exit 0", 1,
         "clang-format 14 is needed"},
        {"fails to run", "clang-format-14", version_14 + "echo 'error: cannot parse .clang-format' >&2; exit 1", 1,
         "failed"},
        {"finds a difference", "clang-format",
         version_14 + "echo \"$2:3:1: warning: code should be clang-formatted [-Wclang-format-violations]\" >&2", 1,
         "Not formatted"},
        {"finds nothing", "clang-format-14", version_14, 0, "every tracked source matches"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        for (const char* name : {"clang-format", "clang-format-14"})
            fs::remove(bin / name);
        if (*r.name)
            stand_in(r.name, r.body);
        const kv::test_support::command_result res = run_check();
        EXPECT_EQ(res.status, r.status) << res.out;
        EXPECT_NE(res.out.find(r.says), std::string::npos) << res.out;
    }
}

} // namespace
