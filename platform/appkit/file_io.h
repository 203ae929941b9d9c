#pragma once
// File steps that several places take alike.
//
// read_whole_file:   the rest of a file open as a descriptor, up to a limit.
// random_name_part:  16 hexadecimal digits no other user can foresee.
// take_fresh_name:   the loop that makes a name of a fresh random part
//                    until one is free (a temporary file, a scratch folder
//                    taken exclusively beside its final name).
#include <cstddef>
#include <functional>
#include <string>

namespace kv::appkit {

// Reads the file open as `fd` from where it stands to its end into *data:
// 0; EFBIG when it holds more than `limit` bytes (no more than one byte
// past the limit is read); or the errno of a read that failed. *data holds
// what was read in every case.
int read_whole_file(int fd, std::size_t limit, std::string* data);

// random_name_digits hexadecimal digits (lower case) no other user can
// foresee.
constexpr std::size_t random_name_digits = 16;
std::string random_name_part();

// How many names take_fresh_name offers: random names meet one that exists
// only when someone plants them.
constexpr int fresh_name_attempts = 100;

// Calls `take` with a fresh random_name_part, from which it makes a name
// and tries to take it exclusively, until it answers anything but EEXIST,
// at most fresh_name_attempts times. Its last answer: 0 when a name was
// taken, the errno of a failure, or EEXIST when every name was there.
int take_fresh_name(const std::function<int(const std::string& random)>& take);

} // namespace kv::appkit
