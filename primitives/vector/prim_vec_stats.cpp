#include "primitives/vector/prim_vec_stats.h"

#include <algorithm>
#include <cstddef>

#include "primitives/dispatch/prim_types.h"

namespace {

// The tail after the whole groups: groups of 4 add element k to q[k], then
// a pair goes to q[0] and q[1] and a single element to q[0].
template <typename T>
void add_tail(T q[4], const float* p, size_t n)
{
    size_t i = 0;
    for (; i + 4 <= n; i += 4)
        for (int k = 0; k < 4; ++k)
            q[k] += static_cast<T>(p[i + k]);
    if (n - i >= 2) {
        q[0] += static_cast<T>(p[i]);
        q[1] += static_cast<T>(p[i + 1]);
        i += 2;
    }
    if (i < n)
        q[0] += static_cast<T>(p[i]);
}

// One block in single precision: sixteen lane sums, folded to four, then
// the tail, then two block sums.
void sum_block(const float* p, size_t m, double& s0, double& s1)
{
    float lanes[16] = {};
    const size_t whole = m / 16 * 16;
    for (size_t i = 0; i < whole; i += 16)
        for (int k = 0; k < 16; ++k)
            lanes[k] += p[i + k];
    float q[4];
    for (int j = 0; j < 4; ++j)
        q[j] = (lanes[j] + lanes[j + 8]) + (lanes[j + 4] + lanes[j + 12]);
    add_tail(q, p + whole, m - whole);
    s0 += static_cast<double>(q[0] + q[2]);
    s1 += static_cast<double>(q[1] + q[3]);
}

} // namespace

double prim_vec_sum_f32_fast(const float* src, int32_t len)
{
    const size_t n = static_cast<size_t>(len);
    double s0 = 0.0, s1 = 0.0;
    size_t i = 0;
    // Head: up to three elements until the address is 16-byte aligned.
    while (i < n && (reinterpret_cast<uintptr_t>(src + i) & 0xC) != 0)
        s0 += static_cast<double>(src[i++]);
    constexpr size_t block = 32768;
    do {
        const size_t m = std::min(block, n - i);
        sum_block(src + i, m, s0, s1);
        i += m;
    } while (i < n);
    return s0 + s1;
}

double prim_vec_sum_f32_accurate(const float* src, int32_t len)
{
    const size_t n = static_cast<size_t>(len);
    double d[8] = {};
    size_t i = 0;
    if (n > 0 && (reinterpret_cast<uintptr_t>(src) & 4))
        d[0] += static_cast<double>(src[i++]);
    const size_t whole = i + (n - i) / 8 * 8;
    for (; i < whole; i += 8)
        for (int k = 0; k < 8; ++k)
            d[k] += static_cast<double>(src[i + k]);
    double e[4];
    for (int j = 0; j < 4; ++j)
        e[j] = d[j] + d[j + 4];
    add_tail(e, src + i, n - i);
    return (e[0] + e[2]) + (e[1] + e[3]);
}

extern "C" prim_status prim_vec_mean_f32(const float* src, int32_t len, float* mean, int32_t hint)
{
    if (!src || !mean)
        return prim_status_null_pointer;
    if (len < 1)
        return prim_status_bad_size;
    const double sum = hint == prim_hint_fast ? prim_vec_sum_f32_fast(src, len) : prim_vec_sum_f32_accurate(src, len);
    // The sum is rounded to single precision before the division.
    const float rounded = static_cast<float>(sum);
    *mean = static_cast<float>(static_cast<double>(rounded) / static_cast<double>(len));
    return prim_status_ok;
}
