// Preloaded into a program that removes folders (LD_PRELOAD): the first time
// it looks at a folder named KV_SWAP_NAME (fstatat or statx, at a name),
// the folder is moved aside, to "<name>.moved" beside it, as soon as the
// look has its answer, and in its place is put
//   a link to KV_SWAP_LINK_TO, when that is set, or
//   the folder KV_SWAP_MOVE_IN, moved there,
// as another user who may write in that folder could between the removal's
// look and its next step. The race is so made certain; the folder moved
// aside shows that it was run.
// When KV_SWAP_MOVE_OUT is set, the folder there (one above the folder
// looked at, which the removal has walked down through) is moved to
// KV_SWAP_MOVE_OUT_TO instead, and nothing is swapped: what another user
// could do while the removal works deep below it.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<bool> g_swapped{false};

void swap_after_look(int folder, const char* name, mode_t mode)
{
    const char* wanted = std::getenv("KV_SWAP_NAME");
    if (!wanted || !name || std::strcmp(name, wanted) != 0 || !S_ISDIR(mode) || g_swapped.exchange(true))
        return;
    if (const char* out = std::getenv("KV_SWAP_MOVE_OUT")) {
        if (const char* to = std::getenv("KV_SWAP_MOVE_OUT_TO"))
            ::rename(out, to);
        return;
    }
    const std::string aside = std::string(name) + ".moved";
    if (::renameat(folder, name, folder, aside.c_str()) != 0)
        return;
    if (const char* target = std::getenv("KV_SWAP_LINK_TO"))
        ::symlinkat(target, folder, name);
    else if (const char* moved = std::getenv("KV_SWAP_MOVE_IN"))
        ::renameat(AT_FDCWD, moved, folder, name);
}

// The look `symbol` names (fstatat or fstatat64, whose stat structures
// differ in type), then the swap when it found a folder.
template <typename Stat>
int look_then_swap(const char* symbol, int folder, const char* name, Stat* st, int flags)
{
    static const auto next = reinterpret_cast<int (*)(int, const char*, Stat*, int)>(::dlsym(RTLD_NEXT, symbol));
    const int answer = next(folder, name, st, flags);
    if (answer == 0)
        swap_after_look(folder, name, st->st_mode);
    return answer;
}

} // namespace

extern "C" int fstatat(int folder, const char* name, struct stat* st, int flags) noexcept
{
    return look_then_swap("fstatat", folder, name, st, flags);
}

extern "C" int fstatat64(int folder, const char* name, struct stat64* st, int flags) noexcept
{
    return look_then_swap("fstatat64", folder, name, st, flags);
}

extern "C" int statx(int folder, const char* name, int flags, unsigned int mask, struct statx* sx) noexcept
{
    static const auto next =
        reinterpret_cast<int (*)(int, const char*, int, unsigned int, struct statx*)>(::dlsym(RTLD_NEXT, "statx"));
    const int answer = next(folder, name, flags, mask, sx);
    if (answer == 0 && (sx->stx_mask & STATX_TYPE))
        swap_after_look(folder, name, sx->stx_mode);
    return answer;
}
