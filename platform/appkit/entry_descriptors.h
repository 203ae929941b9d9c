#pragma once
// Descriptors as this process came to them. A program this one starts gets
// the descriptors this one was started with (its standard input, output and
// error, and any other its parent handed on), and none that this process,
// or a library in it, opened since (a toolkit's theme, icon, font or cache
// files, or a file a library's initialiser opened before main()), whether
// close-on-exec or not.
//
// take_descriptors_at_entry:      notes each open descriptor and the file it
//                                 is (device and inode), so that one closed
//                                 since and its number reused for another
//                                 file is not taken for the one that came.
//                                 Runs in every program that links this
//                                 from the program's preinit array, which
//                                 the dynamic loader runs before the
//                                 initialiser of any shared library,
//                                 preloaded ones included, and so before
//                                 anything but the loader, an audit
//                                 library it loads (LD_AUDIT, whose files
//                                 are taken for ones the process came
//                                 with) and the C library's start has
//                                 opened a file; it
//                                 calls the kernel directly and allocates
//                                 nothing. A test may take them again
//                                 while it runs no other thread.
// close_descriptors_not_at_entry: closes every descriptor but those still
//                                 open as the file they were at entry and
//                                 the `kept` ones (-1 stands for none).
//                                 Safe between fork and exec: it allocates
//                                 nothing and calls only fstat(2),
//                                 close_range(2) and, where the kernel has
//                                 no close_range, close(2) on each number
//                                 below `open_max` (sysconf(_SC_OPEN_MAX),
//                                 asked before the fork).
// close_descriptors_not_at_entry_on_exec: marks every descriptor but those
//                                 still open as at entry to close on exec
//                                 (the same calls, with fcntl(2) for
//                                 close(2)), so that a program this process
//                                 becomes by exec comes with those alone,
//                                 while this process, should the exec fail,
//                                 keeps its own.
#include <cstddef>

namespace kv::appkit {

void take_descriptors_at_entry();
void close_descriptors_not_at_entry(const int* kept, std::size_t kept_count, long open_max);
void close_descriptors_not_at_entry_on_exec(long open_max);

} // namespace kv::appkit
