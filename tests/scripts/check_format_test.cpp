// scripts/check_format.sh against stand-in clang-format programs: it passes
// only when the expected version ran over the sources and reported nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/support/command.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// A folder of programs for PATH, in the test's own folder: the few the
// script needs, taken from the system, and the stand-ins each case adds.
class CheckFormat : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(folder.path().empty());
        bin = fs::path(folder.path()) / "bin";
        fs::create_directories(bin);
        for (const char* tool :
             {"bash", "git", "xargs", "sed", "sort", "head", "nproc", "dirname", "find", "tr", "wc", "grep"}) {
            const std::string path = kv::test_support::command_output(std::string("command -v ") + tool);
            ASSERT_FALSE(path.empty()) << tool;
            fs::create_symlink(path.substr(0, path.find('\n')), bin / tool);
        }
    }

    void stand_in(const std::string& name, const std::string& body)
    {
        const fs::path p = bin / name;
        std::ofstream(p) << "#!" << fs::read_symlink(bin / "bash").string() << "\n" << body << "\n";
        fs::permissions(p, fs::perms::owner_all);
    }

    // The script of the source tree, or the one in `tree`.
    kv::test_support::command_result run_check(const fs::path& tree = KV_SOURCE_ROOT)
    {
        return kv::test_support::run_command("PATH='" + bin.string() + "' '" + tree.string() +
                                             "/scripts/check_format.sh' 2>&1");
    }

    const kv::test_support::temp_folder folder{"kv_check_format_"};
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
        // Inside a checkout it says "every tracked source", outside "every
        // source in the tree": the test holds for either.
        {"finds nothing", "clang-format-14", version_14, 0, "matches .clang-format"},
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

// A source tree exported without its git folder (git archive, a release
// tarball): the sources are found in the tree, those of build folders and
// hidden folders left out, and a misformatted one fails the check.
TEST_F(CheckFormat, OutsideAGitCheckoutTheTreesSourcesAreChecked)
{
    // Reports every file given to it that holds "BAD", as clang-format
    // reports a difference, and lists what it was given.
    stand_in("clang-format-14", version_14 + "for f in \"$@\"; do\n"
                                             "  [ \"$f\" = --dry-run ] && continue\n"
                                             "  echo \"$f\" >> \"$KV_GIVEN\"\n"
                                             "  if grep -q BAD \"$f\"; then echo \"$f:1:1: warning: code should be "
                                             "clang-formatted\" >&2; fi\n"
                                             "done; exit 0");
    const fs::path tree = fs::path(folder.path()) / "tree";
    fs::create_directories(tree / "scripts");
    for (const char* file : {"scripts/check_format.sh", "scripts/deps.sh", ".clang-format"})
        fs::copy_file(fs::path(KV_SOURCE_ROOT) / file, tree / file);
    auto write = [&](const std::string& name, const std::string& text) {
        fs::create_directories((tree / name).parent_path());
        std::ofstream(tree / name) << text;
    };
    write("app/main.cpp", "int main() { }\n");
    write("app/names.h", "#pragma once\n");
    write("lens/tests/warp_test.cc", "int x;\n");
    // Never checked: a build folder (by its name or its CMakeCache.txt) and
    // a hidden folder.
    write("build/_deps/lib.cpp", "BAD\n");
    write("out/CMakeCache.txt", "");
    write("out/generated.cpp", "BAD\n");
    write(".cache/x.h", "BAD\n");
    write("README.md", "BAD\n");

    const fs::path given = fs::path(folder.path()) / "given";
    auto check = [&] {
        fs::remove(given);
        return kv::test_support::run_command("KV_GIVEN='" + given.string() + "' PATH='" + bin.string() + "' '" +
                                             tree.string() + "/scripts/check_format.sh' 2>&1");
    };
    auto checked = [&] {
        std::ifstream in(given);
        std::vector<std::string> names;
        for (std::string line; std::getline(in, line);)
            names.push_back(line);
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> sources = {"app/main.cpp", "app/names.h", "lens/tests/warp_test.cc"};

    kv::test_support::command_result res = check();
    EXPECT_EQ(res.status, 0) << res.out;
    EXPECT_NE(res.out.find("checking the 3 sources found in the tree"), std::string::npos) << res.out;
    EXPECT_NE(res.out.find("every source in the tree matches"), std::string::npos) << res.out;
    EXPECT_EQ(checked(), sources);

    write("app/main.cpp", "int  main( ){ }  // BAD\n");
    res = check();
    EXPECT_EQ(res.status, 1) << res.out;
    EXPECT_NE(res.out.find("Not formatted"), std::string::npos) << res.out;
    EXPECT_NE(res.out.find("  app/main.cpp\n"), std::string::npos) << res.out;
    EXPECT_EQ(res.out.find("generated.cpp"), std::string::npos) << res.out;
    EXPECT_EQ(checked(), sources);

    // A tree without sources is no pass.
    for (const std::string& name : sources)
        fs::remove(tree / name);
    res = check();
    EXPECT_EQ(res.status, 1) << res.out;
    EXPECT_NE(res.out.find("no sources found"), std::string::npos) << res.out;
}

} // namespace
