/*
 * Builds and applies 16-bit look-up specs. prim_lut_spec_size sizes a block from the level counts.
 * prim_lut_init writes a header at the block start and one 65,536-entry table per used channel
 * from byte 256. prim_lut_apply_inplace_u16 reads the header back to map a one-channel image. Each
 * table is filled between consecutive levels by the nearest, linear or cubic rule and by the
 * identity outside them; a one-channel nearest spec also keeps its levels and values after the
 * table so small images can be mapped by binary search.
 */
#include "primitives/image/prim_image_lut.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "primitives/dispatch/checked_size.h"
#include "primitives/dispatch/prim_levels.h"
#include "primitives/image/prim_image_kernels.h"
#include "primitives/image/prim_image_moves.h"

using namespace prim_image_detail;

PRIM_LEVEL_BEGIN

namespace {

constexpr int64_t entries = 65536;
constexpr int64_t table_bytes_u16 = entries * 2;
// Header at the block start, tables from byte 256 of the (aligned) block;
// 288 = 256 + the room the size formulas have always carried.
constexpr int64_t table_offset = 256;
constexpr int64_t spec_overhead = 288;
// Images up to this many pixels are mapped by bisection on nearest specs.
constexpr int64_t search_limit = 4096;

// Moved in and out of the block with memcpy. tag comes first, so the final 4-byte write in
// prim_lut_init sets exactly it.
struct lut_header {
    uint32_t tag;
    uint32_t reserved;
    uint16_t* table;
    int32_t* values[4];
    int32_t* levels[4];
    int32_t counts[4];
};
static_assert(sizeof(lut_header) <= table_offset);

// Channels holding a table (and a curve) for each layout; 0 for an unknown one.
int table_channels(int32_t layout)
{
    // ac4 keeps three tables because its fourth channel is left alone.
    switch (layout) {
    case prim_channels_c1:
        return 1;
    case prim_channels_c3:
        return 3;
    case prim_channels_ac4:
        return 3;
    case prim_channels_c4:
        return 4;
    default:
        return 0;
    }
}

uint32_t tag_for(int32_t interpolation, int32_t layout)
{
    const uint32_t base = interpolation == prim_interp_nearest  ? prim_lut_tag_nearest
                          : interpolation == prim_interp_linear ? prim_lut_tag_linear
                                                                : prim_lut_tag_cubic;
    // The base tag's low hex digit is replaced by one per layout: c1 0xB, c3 0xC, c4 0xD and any
    // other 0xE. The three base tags already end in 0xB, so only one-channel specs carry a tag
    // that apply accepts.
    const uint32_t last = layout == prim_channels_c1   ? 0xB
                          : layout == prim_channels_c3 ? 0xC
                          : layout == prim_channels_c4 ? 0xD
                                                       : 0xE;
    return (base & ~0xFu) | last;
}

bool known_interpolation(int32_t i)
{
    return i == prim_interp_nearest || i == prim_interp_linear || i == prim_interp_cubic;
}

// Checks the level counts of the layout's channels: prim_status_channel_error
// for a layout without tables, prim_status_lut_levels for a channel of fewer
// than two levels, else prim_status_ok.
prim_status check_counts(int32_t layout, const int32_t* n_levels)
{
    // n_levels needs an entry for each used channel, and only those entries are read.
    const int channels = table_channels(layout);
    if (channels == 0)
        return prim_status_channel_error;
    for (int c = 0; c < channels; ++c)
        if (n_levels[c] < 2)
            return prim_status_lut_levels;
    return prim_status_ok;
}

int64_t spec_bytes(int32_t interpolation, int32_t data_type, int32_t layout, const int32_t* n)
{
    const int channels = table_channels(layout);
    // s totals the used channels' levels in 64 bits, so large counts cannot wrap before the
    // caller's int32 test.
    int64_t s = 0;
    for (int c = 0; c < channels; ++c)
        s += n[c];
    // 8-bit specs do not depend on the levels: 256 bytes per channel.
    if (data_type == prim_type_u8)
        return 256 * channels + spec_overhead;
    if (data_type == prim_type_u16 || data_type == prim_type_s16) {
        const int64_t tables = table_bytes_u16 * channels;
        if (interpolation != prim_interp_nearest || layout == prim_channels_ac4 || layout == prim_channels_c4)
            return tables + spec_overhead;
        // One-channel nearest keeps two lists of 4-byte entries after the table. Five levels give
        // 40 + 131,072 + 288 = 131,400 bytes.
        if (layout == prim_channels_c1)
            return 8 * int64_t{n[0]} + tables + spec_overhead;
        return kv::round_up(8 * s, 64) + tables + spec_overhead;
    }
    // 32-bit float curves.
    const int64_t lists =
        layout == prim_channels_c1 && interpolation == prim_interp_nearest ? 8 * s : kv::round_up(8 * s, 64);
    // For a linear c1 curve with 5 levels, the lists round 40 up to 64, then 40 - 8 + 288 is
    // added, giving 384.
    const int64_t tail = layout == prim_channels_c1 ? 8 : layout == prim_channels_c4 ? 32 : 24;
    if (interpolation == prim_interp_nearest)
        return lists + spec_overhead;
    bool short_curve = false;
    for (int c = 0; c < channels; ++c)
        short_curve = short_curve || n[c] < 4;
    // A curve with fewer than four levels in any used channel is sized like a linear one.
    if (interpolation == prim_interp_linear || short_curve)
        return lists + 8 * s - tail + spec_overhead;
    return lists + 24 * s - 3 * tail + spec_overhead;
}

// Callers add 0.5 first, so truncation rounds non-negative results half up: 2.6 + 0.5 = 3.1 gives
// 3.
uint16_t clamp_trunc(double r)
{
    if (!(r > 0.0))
        return 0; // negative, zero and NaN
    if (r >= 65535.0)
        return 65535;
    return static_cast<uint16_t>(static_cast<int32_t>(r));
}

uint16_t clamp_value(int32_t v)
{
    return static_cast<uint16_t>(std::clamp(v, 0, 65535));
}

void fill_linear(uint16_t* t, int64_t lo, int64_t hi, double l0, double v0, double l1, double v1)
{
    // g is the slope and h the intercept plus the rounding half, and callers pass l1 different
    // from l0. Levels 0 and 100 with values 0 and 200 give g 2 and h 0.5, so entry 10 becomes 20.
    const double g = (v1 - v0) / (l1 - l0);
    const double h = v0 + 0.5 - l0 * g;
    for (int64_t x = lo; x < hi; ++x)
        t[x] = clamp_trunc(static_cast<double>(x) * g + h);
}

// The cubic through four consecutive points, written around the second of
// them: with dx, dy measured from (L[m+1], V[m+1]), a dx + b dx^2 + c dx^3 = dy
// at the other three points, solved by Cramer's rule in double, and each
// entry evaluated as V[m+1] + 0.5 + a t + b t^2 + c t^3 term by term. Four
// points with a repeated level have no such cubic (zero determinant): the
// interval then falls back to the linear rule.
void fill_cubic(uint16_t* t, int64_t lo, int64_t hi, const int32_t* L, const int32_t* V, int64_t m, int64_t i)
{
    // The second point is the origin, so the system is built from the other three points: m, m + 2
    // and m + 3.
    const double x0 = L[m + 1], y0 = V[m + 1];
    const int64_t ks[3] = {m, m + 2, m + 3};
    double M[3][3], r[3];
    for (int row = 0; row < 3; ++row) {
        const double dx = L[ks[row]] - x0;
        M[row][0] = dx;
        M[row][1] = dx * dx;
        M[row][2] = dx * dx * dx;
        r[row] = V[ks[row]] - y0;
    }
    auto det3 = [](const double a[3][3]) {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    const double det = det3(M);
    if (det == 0.0 || !std::isfinite(det)) {
        fill_linear(t, lo, hi, L[i], V[i], L[i + 1], V[i + 1]);
        return;
    }
    // Each coefficient is the determinant with its column replaced by r, divided by det.
    double coef[3];
    for (int col = 0; col < 3; ++col) {
        double A[3][3];
        std::memcpy(A, M, sizeof A);
        for (int row = 0; row < 3; ++row)
            A[row][col] = r[row];
        coef[col] = det3(A) / det;
    }
    const double a = coef[0], b = coef[1], c = coef[2];
    // Only interval i's entries are written, though the cubic is fitted over four points around
    // it.
    for (int64_t x = lo; x < hi; ++x) {
        const double u = static_cast<double>(x) - x0;
        t[x] = clamp_trunc(y0 + 0.5 + a * u + b * u * u + c * u * u * u);
    }
}

void build_table(uint16_t* t, int32_t interpolation, const int32_t* V, const int32_t* L, int64_t n)
{
    // The identity parts go in first. The interval loop then writes from L[0] up to but not
    // including L[n - 1], so L[n - 1] keeps mapping to itself.
    for (int64_t x = 0; x < L[0]; ++x)
        t[x] = static_cast<uint16_t>(x);
    for (int64_t x = L[n - 1]; x < entries; ++x)
        t[x] = static_cast<uint16_t>(x);
    for (int64_t i = 0; i + 1 < n; ++i) {
        const int64_t lo = std::clamp<int64_t>(L[i], 0, entries);
        const int64_t hi = std::clamp<int64_t>(L[i + 1], 0, entries);
        // Repeated or descending neighbouring levels give an empty interval, which is skipped.
        if (hi <= lo)
            continue;
        // A one-entry interval takes V[i] directly, whatever the rule.
        if (hi - lo == 1) {
            t[lo] = clamp_value(V[i]);
            continue;
        }
        if (interpolation == prim_interp_nearest) {
            std::fill(t + lo, t + hi, clamp_value(V[i]));
        } else if (interpolation == prim_interp_cubic && n >= 4) {
            // m selects four existing points: i = 0 uses points 0 to 3, an inner i uses i - 1 to i
            // + 2, and i = n - 2 uses n - 4 to n - 1. With n = 5 and i = 3, m = min(2, 1) = 1.
            const int64_t m = std::min(std::max<int64_t>(i - 1, 0), n - 4);
            fill_cubic(t, lo, hi, L, V, m, i);
        } else {
            // The linear rule, which also serves cubic curves of fewer than four levels.
            fill_linear(t, lo, hi, L[i], V[i], L[i + 1], V[i + 1]);
        }
    }
}

} // namespace

void prim_lut_apply_full_table_u16(uint16_t* row, int32_t n, const uint16_t* table)
{
    // A 16-bit sample always indexes inside the 65,536-entry table.
    for (int32_t x = 0; x < n; ++x)
        row[x] = table[row[x]];
}

prim_status prim_lut_spec_size(int32_t interpolation, int32_t data_type, int32_t layout, prim_size size,
                               const int32_t* n_levels, int32_t* spec_size)
{
    if (!known_interpolation(interpolation))
        return prim_status_bad_interpolation;
    if (!n_levels || !spec_size)
        return prim_status_null_pointer;
    if (size.width < 1 || size.height < 1)
        return prim_status_bad_size;
    if (const prim_status st = check_counts(layout, n_levels); st != prim_status_ok)
        return st;
    if (data_type != prim_type_u8 && data_type != prim_type_u16 && data_type != prim_type_s16 &&
        data_type != prim_type_f32)
        return prim_status_bad_data_type;
    const int64_t bytes = spec_bytes(interpolation, data_type, layout, n_levels);
    // The 64-bit total is refused when it leaves the int32 range rather than being truncated.
    if (bytes > 0x7FFFFFFF)
        return prim_status_lut_levels;
    *spec_size = static_cast<int32_t>(bytes);
    return prim_status_ok;
}

prim_status prim_lut_init(int32_t interpolation, int32_t layout, prim_size size, const int32_t* const values[],
                          const int32_t* const levels[], const int32_t* n_levels, void* spec)
{
    if (!known_interpolation(interpolation))
        return prim_status_bad_interpolation;
    if (size.width < 1 || size.height < 1)
        return prim_status_bad_size;
    if (!values || !levels || !n_levels || !spec)
        return prim_status_null_pointer;
    const int channels = table_channels(layout);
    for (int c = 0; c < channels; ++c)
        if (!values[c] || !levels[c])
            return prim_status_null_pointer;
    if (const prim_status st = check_counts(layout, n_levels); st != prim_status_ok)
        return st;
    // Levels index the table directly: one outside it would write past it.
    for (int c = 0; c < channels; ++c)
        for (int32_t k = 0; k < n_levels[c]; ++k)
            if (levels[c][k] < 0 || levels[c][k] > 65535)
                return prim_status_lut_levels;
    // The size formulas leave room for the tables at byte 256 of an aligned
    // block only.
    if (!aligned_to(spec, 64))
        return prim_status_bad_arg;
    // Only one-channel nearest specs keep the lists, so only they can need more room than the
    // fixed tables.
    const bool keep_lists = layout == prim_channels_c1 && interpolation == prim_interp_nearest;
    if (keep_lists && int64_t{n_levels[0]} * 8 + table_bytes_u16 + spec_overhead > 0x7FFFFFFF)
        return prim_status_lut_levels;

    unsigned char* block = static_cast<unsigned char*>(spec);
    // h starts zeroed, so its tag is 0 while the header is copied in, and unused list pointers are
    // null.
    lut_header h{};
    h.table = reinterpret_cast<uint16_t*>(block + table_offset);
    for (int c = 0; c < channels; ++c) {
        // Channel c's table starts c * 65,536 entries after the first.
        build_table(h.table + entries * c, interpolation, values[c], levels[c], n_levels[c]);
        h.counts[c] = n_levels[c];
    }
    if (keep_lists) {
        const int64_t n = n_levels[0];
        // The lists follow the single table, values first and then levels, 8 * n bytes as
        // spec_bytes allows.
        h.values[0] = reinterpret_cast<int32_t*>(block + table_offset + table_bytes_u16);
        h.levels[0] = h.values[0] + n;
        std::memcpy(h.values[0], values[0], static_cast<size_t>(n) * 4);
        std::memcpy(h.levels[0], levels[0], static_cast<size_t>(n) * 4);
    }
    // The tag goes last: a spec is valid only once it is complete.
    std::memcpy(block, &h, sizeof h);
    const uint32_t tag = tag_for(interpolation, layout);
    std::memcpy(block, &tag, sizeof tag);
    return prim_status_ok;
}

prim_status prim_lut_apply_inplace_u16(uint16_t* srcdst, int32_t step, prim_size size, const void* spec)
{
    if (!srcdst || !spec)
        return prim_status_null_pointer;
    if (step < 1)
        return prim_status_bad_step;
    if (size.width < 1 || size.height < 1)
        return prim_status_bad_size;
    lut_header h;
    // The header is read by copy, so the test below sees whatever tag sits at the block start.
    std::memcpy(&h, spec, sizeof h);
    if (h.tag != prim_lut_tag_nearest && h.tag != prim_lut_tag_linear && h.tag != prim_lut_tag_cubic)
        return prim_status_bad_arg;
    // Small nearest images avoid the 131,072-byte table. Only one-channel specs get this far, and
    // as nearest specs they always carry the lists.
    if (h.tag == prim_lut_tag_nearest && int64_t{size.width} * size.height <= search_limit) {
        const int32_t* L = h.levels[0];
        const int32_t* V = h.values[0];
        const int32_t n = h.counts[0];
        for (int64_t y = 0; y < size.height; ++y) {
            uint16_t* row = reinterpret_cast<uint16_t*>(at(srcdst, y * step));
            for (int64_t x = 0; x < size.width; ++x) {
                const int32_t v = row[x];
                // Samples outside [L[0], L[n - 1]) stay as they are, matching the table's identity
                // parts.
                if (v < L[0] || v >= L[n - 1])
                    continue;
                // upper_bound finds the first level above v, so d is the last level at or below v.
                // Levels 0, 100 and 200 with v 150 give d 1 and V[1].
                const int64_t d = std::upper_bound(L, L + n, v) - L - 1;
                row[x] = clamp_value(V[d]);
            }
        }
        return prim_status_ok;
    }
    // All other specs map each row through channel 0's table.
    for (int64_t y = 0; y < size.height; ++y)
        PRIM_LEVEL_NS::prim_lut_apply_full_table_u16(reinterpret_cast<uint16_t*>(at(srcdst, y * step)), size.width,
                                                     h.table);
    return prim_status_ok;
}

PRIM_LEVEL_END

PRIM_DISPATCHED(prim_status, prim_lut_spec_size,
                (int32_t interpolation, int32_t data_type, int32_t layout, prim_size size, const int32_t* n_levels,
                 int32_t* spec_size),
                (interpolation, data_type, layout, size, n_levels, spec_size))
PRIM_DISPATCHED(prim_status, prim_lut_init,
                (int32_t interpolation, int32_t layout, prim_size size, const int32_t* const values[],
                 const int32_t* const levels[], const int32_t* n_levels, void* spec),
                (interpolation, layout, size, values, levels, n_levels, spec))
PRIM_DISPATCHED(prim_status, prim_lut_apply_inplace_u16,
                (uint16_t * srcdst, int32_t step, prim_size size, const void* spec), (srcdst, step, size, spec))
