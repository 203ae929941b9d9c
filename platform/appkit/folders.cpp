#include "platform/appkit/folders.h"

#include "platform/appkit/user_database.h"

#include <climits>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace kv::appkit {

namespace {

std::string env_absolute(const char* name)
{
    const char* v = std::getenv(name);
    if (v && v[0] == '/')
        return v;
    return {};
}

} // namespace

std::string home_folder()
{
    std::string home = env_absolute("HOME");
    if (!home.empty())
        return home;
    // A service, a cron job or `env -i` may start the program without HOME:
    // the user database names the home of the user the program runs as.
    const std::optional<user_account> account = account_with_id(::geteuid());
    if (account && !account->home.empty() && account->home[0] == '/')
        return account->home;
    return {};
}

std::string config_folder()
{
    std::string c = env_absolute("XDG_CONFIG_HOME");
    if (!c.empty())
        return c;
    std::string home = home_folder();
    return home.empty() ? std::string() : home + "/.config";
}

std::string application_support_folder()
{
    std::string d = env_absolute("XDG_DATA_HOME");
    if (!d.empty())
        return d;
    std::string home = home_folder();
    return home.empty() ? std::string() : home + "/.local/share";
}

std::string pictures_folder()
{
    std::string home = home_folder();
    std::string config = config_folder();
    if (!config.empty()) {
        std::ifstream in(config + "/user-dirs.dirs");
        std::string line;
        const std::string key = "XDG_PICTURES_DIR=\"";
        while (std::getline(in, line)) {
            if (line.rfind(key, 0) != 0 || line.back() != '"')
                continue;
            std::string value = line.substr(key.size(), line.size() - key.size() - 1);
            if (value.rfind("$HOME/", 0) == 0 && !home.empty())
                return home + value.substr(5);
            if (!value.empty() && value[0] == '/')
                return value;
        }
    }
    return home.empty() ? std::string() : home + "/Pictures";
}

std::string resources_folder()
{
    std::string r = env_absolute("KELVANE_RESOURCES");
    if (!r.empty())
        return r;
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    std::string exe(buf, static_cast<size_t>(n));
    auto slash = exe.rfind('/');
    if (slash == std::string::npos)
        return {};
    return exe.substr(0, slash) + "/../share/kelvane";
}

} // namespace kv::appkit
