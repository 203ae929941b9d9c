#include "app/desktop/instance_channel.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using kv::desktop::instance_channel;

namespace {

class InstanceChannel : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("kv_instance_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "runtime");
        fs::permissions(dir / "runtime", fs::perms::owner_all);
        old_runtime = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
        ::setenv("XDG_RUNTIME_DIR", (dir / "runtime").c_str(), 1);
    }
    void TearDown() override
    {
        if (old_runtime.empty())
            ::unsetenv("XDG_RUNTIME_DIR");
        else
            ::setenv("XDG_RUNTIME_DIR", old_runtime.c_str(), 1);
        fs::remove_all(dir);
    }

    fs::path dir;
    std::string old_runtime;
};

TEST_F(InstanceChannel, OneSocketPerDisplayInThePrivateRuntimeFolder)
{
    const std::string a = instance_channel::socket_path(":0");
    const std::string b = instance_channel::socket_path(":1.0");
    EXPECT_EQ(fs::path(a).parent_path(), dir / "runtime");
    EXPECT_NE(a, b);
    EXPECT_EQ(a.find(':'), std::string::npos) << a;
    // A runtime folder others can enter is not used.
    fs::permissions(dir / "runtime", fs::perms::owner_all | fs::perms::group_all);
    EXPECT_NE(fs::path(instance_channel::socket_path(":0")).parent_path(), dir / "runtime");
}

TEST_F(InstanceChannel, ALaterStartHandsItsPathsToTheListeningWindow)
{
    const std::string socket = instance_channel::socket_path(":7");
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::vector<std::string>> received;
    {
        instance_channel window(socket);
        ASSERT_EQ(window.start({"/first/A.RAF"}), instance_channel::outcome::listening);
        struct stat st;
        ASSERT_EQ(::lstat(socket.c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        window.serve([&](std::vector<std::string> paths) {
            std::lock_guard lock(m);
            received.push_back(std::move(paths));
            cv.notify_all();
        });

        char cwd[4096];
        ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
        struct row {
            std::vector<std::string> given;
            std::vector<std::string> taken;
        };
        const std::vector<row> rows = {
            {{"/photos/B.RAF", "/photos/with space\nand newline.RAF"},
             {"/photos/B.RAF", "/photos/with space\nand newline.RAF"}},
            {{"relative/C.RAF", std::string("/photos/\xff\xfe.RAF")},
             {std::string(cwd) + "/relative/C.RAF", std::string("/photos/\xff\xfe.RAF")}},
            {{}, {}}, // no paths: the window only comes forward
        };
        for (size_t i = 0; i < rows.size(); ++i) {
            instance_channel later(socket);
            EXPECT_EQ(later.start(rows[i].given), instance_channel::outcome::handed_over);
            std::unique_lock lock(m);
            ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return received.size() > i; }));
            EXPECT_EQ(received[i], rows[i].taken);
        }
    }
    // The window is gone, and its socket with it: the next start listens.
    EXPECT_FALSE(fs::exists(socket));
    instance_channel next(socket);
    EXPECT_EQ(next.start({}), instance_channel::outcome::listening);
}

TEST_F(InstanceChannel, ASocketLeftByAWindowThatDiedIsReplaced)
{
    const std::string socket = instance_channel::socket_path(":8");
    {
        instance_channel window(socket);
        ASSERT_EQ(window.start({}), instance_channel::outcome::listening);
        // Killed: the file stays, nothing listens. (Moved aside and back so
        // that the window's own clean-up cannot remove it.)
        fs::rename(socket, socket + ".kept");
    }
    fs::rename(socket + ".kept", socket);
    ASSERT_TRUE(fs::exists(socket));
    instance_channel next(socket);
    EXPECT_EQ(next.start({"/x.RAF"}), instance_channel::outcome::listening);
}

} // namespace
