#include "platform/appkit/folders.h"

#include "platform/appkit/file_io.h"
#include "platform/appkit/trusted_paths.h"
#include "platform/appkit/user_database.h"

#include <climits>
#include <cstdlib>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

namespace kv::appkit {

namespace {

constexpr std::size_t max_user_dirs_bytes = 64 * 1024;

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
    // The file is read under the rule of the preferences file (no other user
    // can have planted or redirected it) and opened without waiting (a FIFO
    // is not a regular file and is never opened); a file too large to be a
    // list of folders is not read.
    std::string text;
    if (!config.empty()) {
        const trusted_location at = locate_trusted(config + "/user-dirs.dirs", false);
        const trusted_file file = at.usable() ? open_trusted_file(at, O_RDONLY) : trusted_file{};
        if (file.fd.get() >= 0 && file.st.st_size >= 0 &&
            static_cast<std::size_t>(file.st.st_size) <= max_user_dirs_bytes &&
            read_whole_file(file.fd.get(), max_user_dirs_bytes, &text) != 0)
            text.clear();
    }
    std::istringstream in(text);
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
