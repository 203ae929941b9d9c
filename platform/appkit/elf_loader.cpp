#include "platform/appkit/elf_loader.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <elf.h>
#include <unistd.h>

namespace kv::appkit {

namespace {

// What the kernel holds an ELF program to: the program header table it
// reads whole (64 KiB at most) and the loader path's size with its NUL
// (PATH_MAX at most).
constexpr uint64_t most_table_bytes = 65536;
constexpr uint64_t least_loader_bytes = 2;
constexpr uint64_t most_loader_bytes = 4096;

// A field of a layout's structure: where it lies and how many bytes it has.
struct field {
    std::size_t at;
    std::size_t size;
};
#define KV_ELF_FIELD(type, member)                                                                                     \
    field                                                                                                              \
    {                                                                                                                  \
        offsetof(type, member), sizeof(type::member)                                                                   \
    }

// Where the 32- or 64-bit layout keeps what is read here: in the file
// header, the program header table's offset, the size of an entry and their
// count; in an entry, its type, and the offset and size in the file of what
// it describes.
struct layout {
    std::size_t header_size, entry_size;
    field table_offset, entry_size_field, entry_count, type, file_offset, file_size;
};
constexpr layout layout_32{sizeof(Elf32_Ehdr),
                           sizeof(Elf32_Phdr),
                           KV_ELF_FIELD(Elf32_Ehdr, e_phoff),
                           KV_ELF_FIELD(Elf32_Ehdr, e_phentsize),
                           KV_ELF_FIELD(Elf32_Ehdr, e_phnum),
                           KV_ELF_FIELD(Elf32_Phdr, p_type),
                           KV_ELF_FIELD(Elf32_Phdr, p_offset),
                           KV_ELF_FIELD(Elf32_Phdr, p_filesz)};
constexpr layout layout_64{sizeof(Elf64_Ehdr),
                           sizeof(Elf64_Phdr),
                           KV_ELF_FIELD(Elf64_Ehdr, e_phoff),
                           KV_ELF_FIELD(Elf64_Ehdr, e_phentsize),
                           KV_ELF_FIELD(Elf64_Ehdr, e_phnum),
                           KV_ELF_FIELD(Elf64_Phdr, p_type),
                           KV_ELF_FIELD(Elf64_Phdr, p_offset),
                           KV_ELF_FIELD(Elf64_Phdr, p_filesz)};
#undef KV_ELF_FIELD
static_assert(layout_64.header_size >= layout_32.header_size);

// The unsigned number in `f` of the structure at `base`, most significant
// byte first when `big`.
uint64_t number(const unsigned char* base, field f, bool big)
{
    uint64_t value = 0;
    for (std::size_t i = 0; i < f.size; ++i)
        value = value << 8 | base[f.at + (big ? i : f.size - 1 - i)];
    return value;
}

// Reads up to `size` bytes at `offset` into `out`, stopping at the file's
// end: how many were there, or -1 (errno says why) when a read failed.
ssize_t read_at(int fd, uint64_t offset, unsigned char* out, std::size_t size)
{
    std::size_t got = 0;
    while (got < size && offset <= uint64_t(INT64_MAX) - size) {
        const ssize_t n = ::pread(fd, out + got, size - got, off_t(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += std::size_t(n);
    }
    return ssize_t(got);
}

enum class way { not_taken, read, malformed, unreadable };

// How a read of `size` bytes that must be whole leaves the head.
way whole_or_not(ssize_t got, std::size_t size)
{
    return got < 0 ? way::unreadable : std::size_t(got) == size ? way::read : way::malformed;
}

// Reads the head one way: whether the kernel could take it so, and then the
// loader the first PT_INTERP names, if there is one.
way read_way(int fd, const unsigned char* header, const layout& l, bool big, std::string* loader)
{
    const uint64_t count = number(header, l.entry_count, big);
    if (number(header, l.entry_size_field, big) != l.entry_size || count == 0 ||
        count * l.entry_size > most_table_bytes)
        return way::not_taken;
    std::vector<unsigned char> table(count * l.entry_size);
    const way table_read =
        whole_or_not(read_at(fd, number(header, l.table_offset, big), table.data(), table.size()), table.size());
    if (table_read != way::read)
        return table_read;
    for (uint64_t i = 0; i < count; ++i) {
        const unsigned char* entry = table.data() + i * l.entry_size;
        if (number(entry, l.type, big) != PT_INTERP)
            continue;
        const uint64_t size = number(entry, l.file_size, big);
        if (size < least_loader_bytes || size > most_loader_bytes)
            return way::malformed;
        std::vector<unsigned char> path(size);
        const way path_read =
            whole_or_not(read_at(fd, number(entry, l.file_offset, big), path.data(), path.size()), path.size());
        if (path_read != way::read)
            return path_read;
        if (path.back() != 0 || path.front() == 0)
            return way::malformed; // not ended, or empty
        *loader = reinterpret_cast<const char*>(path.data());
        return way::read;
    }
    return way::read; // none named
}

} // namespace

elf_loaders read_elf_loaders(int fd)
{
    elf_loaders found;
    // As the kernel reads it: zeros past the file's end.
    unsigned char header[layout_64.header_size] = {};
    const ssize_t n = read_at(fd, 0, header, sizeof header);
    if (n < 0) {
        found.state = elf_loaders::head::unreadable;
        return found;
    }
    if (n < SELFMAG || std::memcmp(header, ELFMAG, SELFMAG) != 0)
        return found; // not ELF: no loader
    // This machine's byte order first, so its own loader is named first.
    const bool native_big = std::endian::native == std::endian::big;
    bool taken = false;
    for (const layout* l : {&layout_64, &layout_32})
        for (const bool big : {native_big, !native_big}) {
            std::string loader;
            const way w = read_way(fd, header, *l, big, &loader);
            if (w == way::not_taken)
                continue;
            taken = true;
            if (w != way::read) {
                found.state = w == way::unreadable ? elf_loaders::head::unreadable : elf_loaders::head::malformed;
                found.paths.clear();
                return found;
            }
            if (!loader.empty() && std::find(found.paths.begin(), found.paths.end(), loader) == found.paths.end())
                found.paths.push_back(loader);
        }
    if (!taken)
        found.state = elf_loaders::head::malformed; // no way the kernel could read it
    return found;
}

} // namespace kv::appkit
