#include "tests/support/temp_folder.h"

#include <cstdlib>
#include <filesystem>

namespace kv::test_support {

temp_folder::temp_folder(const std::string& prefix)
{
    std::error_code error;
    std::string name = (std::filesystem::temp_directory_path(error) / (prefix + "XXXXXX")).string();
    if (!error && ::mkdtemp(name.data()))
        path_ = name;
}

temp_folder::~temp_folder()
{
    if (path_.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

} // namespace kv::test_support
