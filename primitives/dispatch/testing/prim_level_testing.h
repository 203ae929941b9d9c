#pragma once
// Test helpers for dispatched primitives: force a processor level for a
// scope, and run a routine at every level this machine can execute,
// expecting the same bytes as at level 0.
//
//   prim_expect_same_at_every_level([&] {
//       std::vector<float> out(n);
//       prim_status st = prim_vec_add_f32(a.data(), b.data(), out.data(), n);
//       return prim_bytes(st, out);
//   });
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "primitives/dispatch/prim_cpu.h"
#include "primitives/dispatch/prim_cpu_hooks.h"

// Forces a level for the life of the object, then puts the earlier one back.
class prim_scoped_level {
public:
    explicit prim_scoped_level(int32_t level) : saved_(prim_level.load()) { prim_force_level(level); }
    ~prim_scoped_level() { prim_force_level(saved_); }
    prim_scoped_level(const prim_scoped_level&) = delete;
    prim_scoped_level& operator=(const prim_scoped_level&) = delete;

private:
    int32_t saved_;
};

namespace prim_testing_detail {

template <typename T, typename = void>
struct is_container : std::false_type { };
template <typename T>
struct is_container<T,
                    std::void_t<decltype(std::declval<const T&>().data()), decltype(std::declval<const T&>().size())>>
    : std::true_type { };

inline void append_bytes(std::vector<unsigned char>& out, const void* bytes, size_t size)
{
    const size_t at = out.size();
    out.resize(at + size);
    if (size != 0)
        std::memcpy(out.data() + at, bytes, size);
}

template <typename T>
void append(std::vector<unsigned char>& out, const T& part)
{
    if constexpr (is_container<T>::value) {
        using elem = std::remove_cv_t<std::remove_pointer_t<decltype(part.data())>>;
        static_assert(std::is_trivially_copyable_v<elem>);
        append_bytes(out, part.data(), part.size() * sizeof(elem));
    } else {
        static_assert(std::is_trivially_copyable_v<T>);
        append_bytes(out, &part, sizeof(T));
    }
}

} // namespace prim_testing_detail

// The bytes of every part in order: scalars (statuses, single results) and
// containers of trivially copyable elements (vectors, arrays, strings).
template <typename... Parts>
std::vector<unsigned char> prim_bytes(const Parts&... parts)
{
    std::vector<unsigned char> out;
    (prim_testing_detail::append(out, parts), ...);
    return out;
}

// Runs `run` once per level from 0 to the highest this processor supports,
// with that level forced, and expects every run's bytes (run returns the
// vector of prim_bytes) to equal level 0's. Levels above the processor's own
// are skipped: a wider variant registered there could not run here.
template <typename Run>
void prim_expect_same_at_every_level(Run&& run)
{
    std::vector<unsigned char> reference;
    const int32_t top = prim_hardware_level();
    for (int32_t level = 0; level <= top; ++level) {
        std::vector<unsigned char> got;
        {
            prim_scoped_level forced(level);
            got = run();
        }
        if (level == 0) {
            reference = std::move(got);
            continue;
        }
        if (got == reference)
            continue;
        size_t at = 0;
        while (at < got.size() && at < reference.size() && got[at] == reference[at])
            ++at;
        ADD_FAILURE() << "level " << level << " differs from level 0 at byte " << at << " (" << got.size()
                      << " bytes against " << reference.size() << ")";
    }
}
