#pragma once
// The application uses the one file-name conversion of platform/appkit.
#include "platform/appkit/file_names.h"

namespace kv::app {
using appkit::file_name_bytes;
using appkit::file_name_from_bytes;
using appkit::printable_file_name;
using appkit::use_byte_preserving_file_names;
} // namespace kv::app
