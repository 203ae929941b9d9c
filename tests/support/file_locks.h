#pragma once
// The lock that kv::appkit::lock_file gives a converted file, undone and
// looked at: a locked file cannot be removed, so the tests that lock one
// unlock it before they clean up. Only the tests need these; the programs
// never unlock a file.
#include "platform/appkit/file_attributes.h"

namespace kv::test_support {

// Clears the immutable flag, and gives the owner the write bit back when no
// write bit is left; false when the file is not open or a step fails.
bool unlock_file(const kv::appkit::regular_file& file);

// The file has the immutable flag or no write bit.
bool is_locked(const kv::appkit::regular_file& file);

} // namespace kv::test_support
