#include "tests/support/temp_folder.h"

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::test_support {

namespace {

namespace fs = std::filesystem;

// Every folder from the root down to `folder` lets other users pass.
bool others_pass_through(const fs::path& folder)
{
    std::error_code error;
    const fs::path real = fs::canonical(folder, error);
    if (error)
        return false;
    fs::path on_the_way = real.root_path();
    for (const fs::path& part : real.relative_path()) {
        on_the_way /= part;
        struct stat st { };
        if (::stat(on_the_way.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0)
            return false;
    }
    return true;
}

fs::path parent_for(folder_reach reach)
{
    std::error_code error;
    const fs::path temporary = fs::temp_directory_path(error);
    if (reach == folder_reach::owner_only || (!error && others_pass_through(temporary)))
        return error ? fs::path() : temporary;
    return "/tmp";
}

} // namespace

temp_folder::temp_folder(const std::string& prefix, folder_reach reach)
{
    const fs::path parent = parent_for(reach);
    if (parent.empty())
        return;
    std::string name = (parent / (prefix + "XXXXXX")).string();
    if (!::mkdtemp(name.data()))
        return;
    if (reach == folder_reach::other_users && ::chmod(name.c_str(), 0711) != 0) {
        ::rmdir(name.c_str());
        return;
    }
    path_ = name;
}

temp_folder::~temp_folder()
{
    if (path_.empty())
        return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

temp_file::temp_file(const std::string& name, const std::string& prefix) : folder_(prefix)
{
    if (!folder_.path().empty())
        path_ = folder_.path() + "/" + name;
}

} // namespace kv::test_support
