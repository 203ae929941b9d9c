#include "app/desktop/toolkit_folders.h"
#include "tests/support/waits.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// GLib keeps the first folders it was asked for: where something asked it
// before, the folders decided cannot be given and the window must not start.
// Either way the environment is given back as it was, for the programs the
// window starts and for its own folders.
TEST(ToolkitFolders, FoldersGLibHadTakenAreNotTakenForDecidedAndTheEnvironmentStays)
{
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::setenv("HOME", "/kv-toolkit-test/home", 1);
        ::unsetenv("XDG_CONFIG_HOME");
        using getter = const char* (*)();
        const auto config_dir = reinterpret_cast<getter>(::dlsym(RTLD_DEFAULT, "g_get_user_config_dir"));
        if (!config_dir)
            ::_exit(10);
        config_dir(); // GLib answers, and keeps its answer
        kv::app::user_folders f;
        f.home = "/kv-toolkit-test/decided";
        f.config = f.home + "/.config";
        f.data = f.home + "/.local/share";
        f.cache = f.runtime = f.home + "/.cache";
        f.state = f.home + "/.local/state";
        f.config_dirs = {"/etc/xdg"};
        f.data_dirs = {"/usr/share"};
        const bool given = kv::desktop::give_toolkit_folders(f);
        const char* home = std::getenv("HOME");
        const int status = given                                                   ? 1
                           : !home || std::string(home) != "/kv-toolkit-test/home" ? 2
                           : std::getenv("XDG_CONFIG_HOME")                        ? 3
                                                                                   : 0;
        ::_exit(status);
    }
    int status = 0;
    ASSERT_TRUE(kv::test_support::wait_for_end(pid, &status, "the child process"));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: taken although GLib had answered before; 2, 3: the environment changed; "
                                         "10: GLib is not in the process";
}

} // namespace
