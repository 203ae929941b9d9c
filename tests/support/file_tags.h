#pragma once
// The tags a converted file was given (the freedesktop attribute
// user.xdg.tags, kv::appkit::set_file_tags), read back for the tests: the
// programs only write them.
#include <string>
#include <vector>

namespace kv::test_support {

// The tags of the file at `path` (a link at its end followed); false when
// it has none or they cannot be read.
bool read_file_tags(const std::string& path, std::vector<std::string>* tags);

} // namespace kv::test_support
