/*
 * Points HOME and the four XDG folders under `folder`/home, making each missing folder mode 0700,
 * and hands the result out as a map, as a shell command's start, or set in this process's
 * environment. Both other functions go through home_inside, so an empty `folder` or a folder that
 * cannot be made yields an empty map and both fail.
 */
#include "tests/support/test_home.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

namespace kv::test_support {

namespace {

// Makes `path` mode 0700 when it is missing; true when it is a folder then.
bool private_folder(const std::string& path)
{
    // EEXIST passes, so a folder already there keeps its own mode; lstat then rejects a link or a
    // file in its place.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st { };
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A word the shell reads as `text` alone.
std::string shell_quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

} // namespace

std::map<std::string, std::string> home_inside(const std::string& folder)
{
    if (folder.empty())
        return {};
    const std::string home = folder + "/home";
    const std::map<std::string, std::string> variables{
        {"HOME", home},
        {"XDG_CONFIG_HOME", home + "/.config"},
        {"XDG_DATA_HOME", home + "/.local/share"},
        {"XDG_CACHE_HOME", home + "/.cache"},
        {"XDG_STATE_HOME", home + "/.local/state"},
    };
    // Listed parents first, since mkdir makes one level: home/.local must exist before
    // .local/share and .local/state.
    for (const std::string& path :
         {home, home + "/.config", home + "/.local", home + "/.local/share", home + "/.cache", home + "/.local/state"})
        if (!private_folder(path))
            return {};
    return variables;
}

std::string home_inside_command(const std::string& folder)
{
    const std::map<std::string, std::string> variables = home_inside(folder);
    if (variables.empty())
        return "false && ";
    std::string command;
    for (const auto& [name, value] : variables)
        command += name + "=" + shell_quoted(value) + " ";
    return command;
}

bool use_home_inside(const std::string& folder)
{
    const std::map<std::string, std::string> variables = home_inside(folder);
    for (const auto& [name, value] : variables)
        if (::setenv(name.c_str(), value.c_str(), 1) != 0)
            return false;
    // An empty map sets nothing and answers false.
    return !variables.empty();
}

} // namespace kv::test_support
