#include "tests/support/file_tags.h"

#include <sys/xattr.h>

#include "platform/appkit/file_attributes.h"
#include "platform/appkit/file_io.h"

namespace kv::test_support {

namespace {

// The tags an attribute value holds: split at every comma that no
// backslash escapes, a backslash taking the character after it as it is.
std::vector<std::string> decode_tags(const std::string& value)
{
    std::vector<std::string> tags;
    std::string cur;
    bool any = false;
    for (size_t i = 0; i < value.size(); ++i) {
        any = true;
        char c = value[i];
        if (c == '\\' && i + 1 < value.size()) {
            cur += value[++i];
        } else if (c == ',') {
            tags.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (any)
        tags.push_back(cur);
    return tags;
}

} // namespace

bool read_file_tags(const std::string& path, std::vector<std::string>* tags)
{
    tags->clear();
    std::string value;
    if (kv::appkit::read_sized(
            [&](char* bytes, std::size_t size) { return ::getxattr(path.c_str(), "user.xdg.tags", bytes, size); },
            &value) != 0)
        return false;
    *tags = decode_tags(value);
    return true;
}

} // namespace kv::test_support
