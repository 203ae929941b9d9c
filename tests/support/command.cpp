#include "tests/support/command.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/support/test_home.h"

namespace kv::test_support {

command_result run_command(const std::string& command)
{
    command_result r;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return r;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0)
        r.out.append(buf.data(), n);
    const int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string command_output(const std::string& command)
{
    return run_command(command).out;
}

bool have_program(const std::string& name)
{
    return run_command("command -v '" + name + "' >/dev/null 2>&1").status == 0;
}

std::string darktable_render_command(const std::string& dng, const std::string& tif, const std::string& work)
{
    return home_inside_command(work) + "darktable-cli '" + dng + "' '" + tif + "' --core --configdir '" + work +
           "/darktable' --library :memory:";
}

bool signal_taken(pid_t pid, int sig)
{
    for (int i = 0; i < 20000; ++i) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        unsigned long long pending = 0;
        while (std::getline(status, line))
            if (line.rfind("ShdPnd:", 0) == 0)
                pending = std::stoull(line.substr(7), nullptr, 16);
        if ((pending & (1ull << (sig - 1))) == 0)
            return true;
        ::usleep(500);
    }
    return false;
}

bool wait_for_file(const std::string& path)
{
    return wait_until([&] { return std::filesystem::exists(path); });
}

bool wait_until(const std::function<bool()>& done)
{
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace kv::test_support
