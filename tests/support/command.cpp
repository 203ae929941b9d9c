#include "tests/support/command.h"

#include <array>
#include <cstdio>
#include <sys/wait.h>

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

} // namespace kv::test_support
