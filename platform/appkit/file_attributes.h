#pragma once
// File attributes a converted file can be given after it is written.
//
// read_file_dates:      birth time (where the file system records one) and
//                       modification time, through statx.
// set_modification_time: utimensat; the access time is left alone.
//                       Linux has no call that sets a birth time, so a
//                       creation date cannot be given to a file here.
// set_file_tags:        the freedesktop attribute user.xdg.tags, the tags
//                       joined by commas (a comma inside a tag is escaped
//                       as "\,", a backslash as "\\").
// lock_file:            the immutable flag where the file system and the
//                       process allow it; otherwise the write permission
//                       bits are cleared, which is what "locked" means to a
//                       Linux user. unlock_file undoes either.
// is_executable_file:   an absolute path naming a regular file (links
//                       followed) that this process may execute.
// open_with_application: starts the application with the file as its one
//                       argument (argument vector, never a shell) and does
//                       not wait for it. open_url does the same with the
//                       desktop's opener (xdg-open); its `ended` runs on
//                       another thread once the opener has ended, with
//                       whether it exited with status 0 (xdg-open that finds
//                       no program for the address exits non-zero).
// start_program:        starts a program by its argument vector (argv[0] an
//                       absolute path) without waiting, `ended` as above.
// Every call answers whether it did what it was asked; none throws.
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace kv::appkit {

struct file_dates {
    bool has_birth = false;
    timespec birth{};
    bool has_modification = false;
    timespec modification{};
};

bool read_file_dates(const std::string& path, file_dates* out);
bool set_modification_time(const std::string& path, const timespec& when);
bool set_file_tags(const std::string& path, const std::vector<std::string>& tags);
bool read_file_tags(const std::string& path, std::vector<std::string>* tags);

enum class lock_kind { none, immutable_flag, write_bits_cleared };
lock_kind lock_file(const std::string& path);
bool unlock_file(const std::string& path);
bool is_locked(const std::string& path);

bool is_executable_file(const std::string& path);
bool is_readable(const std::string& path);
bool open_with_application(const std::string& application, const std::string& file);
bool open_url(const std::string& url, std::function<void(bool exited_ok)> ended = {});
bool start_program(const std::vector<std::string>& args, std::function<void(bool exited_ok)> ended = {});

// The freedesktop tag attribute value for a list of tags, and back.
std::string encode_tags(const std::vector<std::string>& tags);
std::vector<std::string> decode_tags(const std::string& value);

} // namespace kv::appkit
