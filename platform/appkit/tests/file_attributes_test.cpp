#include "platform/appkit/file_attributes.h"
#include "platform/appkit/folders.h"
#include "platform/appkit/unique_fd.h"

#include <gtest/gtest.h>

#include "tests/support/command.h"
#include "tests/support/file_locks.h"
#include "tests/support/file_tags.h"
#include "tests/support/table_rows.h"
#include "tests/support/temp_folder.h"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace kv::appkit;
using kv::test_support::is_locked;
using kv::test_support::unlock_file;

namespace {

std::string run(const std::string& cmd)
{
    return kv::test_support::command_output(cmd);
}

bool have(const char* tool)
{
    return kv::test_support::have_program(tool);
}

class FileAttributes : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir.empty()) << "no temporary folder";
        file = (dir / "out file.dng").string();
        std::ofstream(file) << "dng";
    }
    void TearDown() override
    {
        // Locked files cannot be removed: undo every lock before the folder
        // goes with `own_folder`.
        for (auto& e : fs::recursive_directory_iterator(dir))
            if (e.is_regular_file())
                unlock_file(open_regular_file(e.path().string()));
    }
    const kv::test_support::temp_folder own_folder{"kv_attr_"};
    const fs::path dir{own_folder.path()};
    std::string file;
};

TEST_F(FileAttributes, TagsAreTheFreedesktopAttribute)
{
    const std::vector<std::string> tags = {"alpha", "beta gamma", "a,b"};
    ASSERT_TRUE(set_file_tags(open_regular_file(file), tags));
    std::vector<std::string> back;
    ASSERT_TRUE(kv::test_support::read_file_tags(file, &back));
    EXPECT_EQ(back, tags);
    if (have("getfattr")) {
        std::string out = run("getfattr --only-values -n user.xdg.tags '" + file + "' 2>/dev/null");
        EXPECT_EQ(out, "alpha,beta gamma,a\\,b");
    }
    EXPECT_FALSE(set_file_tags(open_regular_file((dir / "missing").string()), tags));
}

TEST_F(FileAttributes, ModificationTimeIsSetAndReadBack)
{
    timespec when{1584198566, 0}; // 2020-03-14 15:09:26 UTC
    ASSERT_TRUE(set_modification_time(open_regular_file(file), when));
    file_dates d;
    ASSERT_TRUE(read_file_dates(file, &d));
    ASSERT_TRUE(d.has_modification);
    EXPECT_EQ(d.modification.tv_sec, when.tv_sec);
    if (have("stat")) {
        EXPECT_EQ(run("stat -c %Y '" + file + "'"), "1584198566\n");
    }
    EXPECT_FALSE(read_file_dates((dir / "missing").string(), &d));
}

TEST_F(FileAttributes, LockSetsImmutableOrClearsWriteBitsAndUnlockUndoesIt)
{
    lock_kind k = lock_file(open_regular_file(file));
    ASSERT_NE(k, lock_kind::none);
    EXPECT_TRUE(is_locked(open_regular_file(file)));
    if (k == lock_kind::immutable_flag) {
        if (have("lsattr")) {
            std::string out = run("lsattr '" + file + "'");
            EXPECT_NE(out.substr(0, out.find(' ')).find('i'), std::string::npos) << out;
        }
        EXPECT_FALSE(std::ofstream(file, std::ios::app).good()); // refused even to root
    } else {
        struct stat st { };
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0222, 0u);
    }
    ASSERT_TRUE(unlock_file(open_regular_file(file)));
    EXPECT_FALSE(is_locked(open_regular_file(file)));
    EXPECT_EQ(lock_file(open_regular_file(dir.string())), lock_kind::none); // folders are not locked
}

// The changing calls reach a file only through a name that leads to a
// regular file itself (never through a link, never waiting on a FIFO), and,
// given the identity of the file written, only to that very file.
TEST_F(FileAttributes, OnlyARegularFileAtTheNameItselfIsOpened)
{
    const file_identity written = open_regular_file(file).identity();
    ASSERT_TRUE(written.known);
    const std::string other = (dir / "other.dng").string();
    std::ofstream(other) << "other";
    const std::string name = (dir / "name.dng").string();
    // Each row puts something at `name`, except the first, which asks for
    // the file written by its own name.
    struct row {
        const char* what;
        std::function<void()> make;
        bool opened;            // as a regular file
        bool opened_as_written; // as the file written
    } rows[] = {
        {"the file written", {}, true, true},
        {"a hard link to it", [&] { fs::create_hard_link(file, name); }, true, true},
        {"a link to it", [&] { fs::create_symlink(file, name); }, false, false},
        {"another regular file", [&] { fs::copy_file(other, name); }, true, false},
        {"a hard link to another file", [&] { fs::create_hard_link(other, name); }, true, false},
        {"a link to another file", [&] { fs::create_symlink(other, name); }, false, false},
        {"a folder", [&] { fs::create_directory(name); }, false, false},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(name.c_str(), 0666), 0); }, false, false},
        {"nothing", [] {}, false, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string at = r.make ? name : file;
        if (r.make)
            r.make();
        // Something that is not opened as a regular file is not opened at
        // all: a FIFO or a device is looked at first, never opened.
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        const bool watched = ::inotify_add_watch(watch, at.c_str(), IN_OPEN | IN_DONT_FOLLOW) >= 0;
        EXPECT_EQ(open_regular_file(at).is_open(), r.opened);
        EXPECT_EQ(open_regular_file(at, written).is_open(), r.opened_as_written);
        EXPECT_FALSE(open_regular_file(at, file_identity{}).is_open()); // an unknown file is no file
        char events[4096];
        if (watched && !r.opened) {
            EXPECT_LT(::read(watch, events, sizeof events), 0) << "it was opened";
        }
        ::close(watch);
        fs::remove(name);
    }
}

// A name that is a link opens nothing, so locking through it reaches
// nothing: the file it leads to keeps its mode.
TEST_F(FileAttributes, LockAndUnlockThroughALinkReachNothing)
{
    const std::string link = (dir / "link.dng").string();
    fs::create_symlink(file, link);
    struct stat before { };
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    EXPECT_EQ(lock_file(open_regular_file(link)), lock_kind::none);
    EXPECT_FALSE(is_locked(open_regular_file(file)));
    struct stat after { };
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);

    ASSERT_NE(lock_file(open_regular_file(file)), lock_kind::none);
    EXPECT_FALSE(unlock_file(open_regular_file(link)));
    EXPECT_TRUE(is_locked(open_regular_file(file)));
    EXPECT_FALSE(is_locked(open_regular_file(link)));
    EXPECT_TRUE(unlock_file(open_regular_file(file)));
}

// Copies an image's own attributes to its replacement through descriptors:
// every `user.` one, whatever its value; other namespaces stay behind. What
// cannot be read or set is answered by name (the list itself with no
// name), and the rest is copied all the same.
TEST_F(FileAttributes, UserAttributesAreCopiedAndThoseThatCannotBeAreNamed)
{
    const auto set = [](const std::string& path, const std::string& name, const std::string& value) {
        return ::setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0;
    };
    const auto get = [](const std::string& path, const std::string& name) {
        std::string value(65536, '\0');
        const ssize_t n = ::getxattr(path.c_str(), name.c_str(), value.data(), value.size());
        return n < 0 ? std::string("(none)") : value.substr(0, size_t(n));
    };
    const std::string large(2000, 'L');
    ASSERT_TRUE(set(file, "user.xdg.tags", "alpha,beta"));
    ASSERT_TRUE(set(file, "user.binary", std::string("\0\xff", 2)));
    ASSERT_TRUE(set(file, "user.large", large));
    const bool trusted = set(file, "trusted.kelvane", "t"); // root only
    const unique_fd from(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(from.get(), 0);

    struct row {
        const char* what;
        std::string fill;                           // an attribute the new file already holds
        std::vector<attribute_not_copied> expected; // by name and errno
    };
    const row rows[] = {
        {"all copied", "", {}},
        // The new file has room for the small ones only: its file system
        // refuses the large one.
        {"no room for the large one", std::string(2500, 'F'), {{"user.large", ENOSPC}}},
    };
    kv::test_support::table_rows tally("the file system under TMPDIR holds more attributes per file");
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string copy = (dir / ("copy " + std::string(r.what))).string();
        std::ofstream(copy) << "new";
        if (!r.fill.empty()) {
            ASSERT_TRUE(set(copy, "user.fill", r.fill));
        }
        if (!tally.runs(r.fill.empty() || !set(copy, "user.probe", large)))
            continue;
        const unique_fd to(::open(copy.c_str(), O_WRONLY | O_CLOEXEC));
        ASSERT_GE(to.get(), 0);
        const std::vector<attribute_not_copied> lost = copy_user_attributes(to.get(), from.get());
        ASSERT_EQ(lost.size(), r.expected.size());
        for (size_t i = 0; i < lost.size(); ++i) {
            EXPECT_EQ(lost[i].name, r.expected[i].name);
            EXPECT_EQ(lost[i].error, r.expected[i].error);
        }
        EXPECT_EQ(get(copy, "user.xdg.tags"), "alpha,beta");
        EXPECT_EQ(get(copy, "user.binary"), std::string("\0\xff", 2));
        EXPECT_EQ(get(copy, "user.large"), r.expected.empty() ? large : "(none)");
        if (trusted) {
            EXPECT_EQ(get(copy, "trusted.kelvane"), "(none)");
        }
    }

    // A descriptor only to look at the file holds no attributes to read.
    const unique_fd looked_at(::open(file.c_str(), O_PATH | O_CLOEXEC));
    const unique_fd to(::open((dir / "copy").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    const std::vector<attribute_not_copied> lost = copy_user_attributes(to.get(), looked_at.get());
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].name, "");
    EXPECT_EQ(lost[0].error, EBADF);
}

TEST(Folders, FollowTheXdgVariables)
{
    ::setenv("XDG_DATA_HOME", "/tmp/kv-data", 1);
    EXPECT_EQ(application_support_folder(), "/tmp/kv-data");
    ::setenv("XDG_DATA_HOME", "relative", 1); // ignored, as the rules say
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(application_support_folder(), "/home/someone/.local/share");
    ::setenv("KELVANE_RESOURCES", "/opt/res", 1);
    EXPECT_EQ(resources_folder(), "/opt/res");
    ::unsetenv("KELVANE_RESOURCES");
    EXPECT_NE(resources_folder().find("/../share/kelvane"), std::string::npos);
    ::setenv("XDG_CONFIG_HOME", "/nonexistent-kv", 1);
    EXPECT_EQ(pictures_folder(), "/home/someone/Pictures");
}

} // namespace
