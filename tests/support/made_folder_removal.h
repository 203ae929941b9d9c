#pragma once
// The one removal of a folder a test made, with what it holds: by
// temp_folder when it goes, and by the reaper (reaper/kv_temp_reaper.cpp)
// for a test process that ended without removing it. It runs as root beside
// other users' files, in folders the test may have given another user to
// write, so it removes what the test made and nothing else:
//
// - nothing is changed, opened to write or entered through a link: each
//   folder is opened without following one, and its descriptor checked to
//   be the very folder the look before found (type, device and inode); the
//   rest is done through that descriptor;
// - another mount is never entered, another file system or a bind mount of
//   this one alike; a mount point inside is left, and so the folders that
//   hold it stay;
// - an entry that is not a folder goes by its name: a link itself goes,
//   never what it leads to;
// - beneath a folder that another user owns or may write, where others may
//   have put or moved anything, it does only what a user other than the
//   test's could do there (made_folder_removal.cpp, `holder`): a folder of
//   the test's that no other user may write is left there with what it
//   holds, and no mode is changed but of a folder of the test's that
//   others may write anyway;
// - a chain of folders of any depth goes: the walk keeps its levels on the
//   heap and holds a few descriptors at a time.
//
// This file is built into the reaper as well, which is kept out of the
// sanitizers: it uses only the system and inline code of the headers it
// includes.
#include <string>

#include "platform/appkit/file_attributes.h"

namespace kv::test_support {

// Removes the folder at the absolute `path` with what it holds, while it is
// the folder `made` identifies (a link, another folder or a mount put in
// its place is left alone). Answers whether nothing is left at `path`: false
// when something could not or must not be removed, or another is there.
bool remove_made_folder(const std::string& path, const appkit::file_identity& made);

} // namespace kv::test_support
