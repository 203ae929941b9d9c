#pragma once
// The loader an ELF program names in its program headers (PT_INTERP): the
// file the kernel opens by that path, from the working folder when it is
// relative, and runs to load the program and the libraries it needs.
//
// The program's head is outside input, read from its descriptor with
// bounded reads that must be whole. The kernel reads an ELF header in the
// layout of its own word size and byte order, whatever the file's
// identification bytes say (a 64-bit program marked 32-bit or big-endian
// runs all the same), and a 64-bit kernel reads 32-bit programs too; so the
// head is read every way, 32- and 64-bit, either byte order. A way is taken
// where its program headers have the size that layout gives them and there
// are 1 to 64 KiB of them, as the kernel requires; in each way taken, the
// first PT_INTERP names the loader, as for the kernel, in 2 to 4096 bytes
// (PATH_MAX) whose last byte is NUL, the path ending at the first NUL.
#include <string>
#include <vector>

namespace kv::appkit {

struct elf_loaders {
    enum class head {
        read,       // `paths` are the loaders named (none: a static program, or not ELF)
        unreadable, // the file cannot be read (open only to be run)
        malformed,  // an ELF head whose program headers or loader path do not hold
    };
    head state = head::read;
    std::vector<std::string> paths; // each loader once, in the order found; empty unless read
};

// The loaders the file open as `fd` names, read from its start.
elf_loaders read_elf_loaders(int fd);

} // namespace kv::appkit
