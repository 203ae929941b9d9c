#pragma once
// File steps that several places take alike.
//
// read_whole_file:   the rest of a file open as a descriptor, up to a limit.
#include <cstddef>
#include <string>

namespace kv::appkit {

// Reads the file open as `fd` from where it stands to its end into *data:
// 0; EFBIG when it holds more than `limit` bytes (no more than one byte
// past the limit is read); or the errno of a read that failed. *data holds
// what was read in every case.
int read_whole_file(int fd, std::size_t limit, std::string* data);

} // namespace kv::appkit
