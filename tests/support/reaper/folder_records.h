#pragma once
// What a test process tells its reaper (kv_temp_reaper, beside this file)
// about the temporary folders it makes, one socket message a record: '+'
// (made) or '-' (gone) and a key. The reaper removes what is still made
// once every process that holds the other end of the socket has ended.
//
// Two kinds of key, each with an absolute path:
//   "D <device> <inode> <path>": a folder made; removed with what it holds
//     while it is still that very folder (a link or another folder put in
//     its place stays).
//   "N <path>": a name about to be made into a folder; should the process
//     end between making the folder and telling its device and inode, the
//     folder is removed only while empty and the user's own.
#include <cstddef>
#include <string>
#include <sys/types.h>

namespace kv::test_support::folder_records {

// The longest record: room for any path the system lets a folder have.
inline constexpr std::size_t most = 8192;

inline std::string folder(dev_t device, ino_t inode, const std::string& path)
{
    return "D " + std::to_string(device) + " " + std::to_string(inode) + " " + path;
}

inline std::string name(const std::string& path)
{
    return "N " + path;
}

} // namespace kv::test_support::folder_records
