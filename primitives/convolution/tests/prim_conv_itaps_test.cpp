// Integer-tap convolution of 8-bit and 16-bit signed images: the builder's
// record and its refusals, every path of the row drivers against an exact
// int64 sum and the rounding rule each path owns, the vertical sum kernels
// against exact sums modulo 2^32, the worked examples, the rounding field
// put back, and the same bytes at every level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "primitives/convolution/prim_conv.h"
#include "primitives/convolution/prim_conv_itaps.h"
#include "primitives/convolution/tests/conv_test_support.h"
#include "primitives/dispatch/prim_fp.h"
#include "primitives/dispatch/testing/prim_level_testing.h"

namespace {

using conv_testing::fenced_floats;
using conv_testing::random_floats;
using conv_testing::scoped_env;

// ---- exact rounding of a rational num / den (den > 0) ----

enum class rule { trunc, floor, half_even, half_away, half_up };

// Rounds num / den to an integer under rule r in exact integer arithmetic, so the expectations
// need no floats for it. For -5 / 2, trunc gives -2, floor -3, half_even -2 (the tie keeps the
// even -2), half_away -3 and half_up -2: it is floored to -3 with remainder 1, and the tie then
// steps up to -2. den must be positive; num may have either sign.
int64_t divided(int64_t num, int64_t den, rule r)
{
    // C++ division truncates toward zero and the remainder takes the sign of num, so -7 / 2 gives
    // q = -3 and rem = -1.
    int64_t q = num / den, rem = num % den; // truncated
    // Floor and half_up both start from the floored quotient. A negative remainder therefore moves
    // q down one and the remainder into [0, den), and after that half_up only ever steps upward.
    if (rem < 0 && (r == rule::floor || r == rule::half_up)) {
        --q;
        rem += den;
    }
    if (r == rule::trunc || r == rule::floor)
        return q;
    // Comparing twice the remainder's magnitude with den tells below, at or beyond half without
    // any fraction: 2 x 1 = 2 against den 2 is an exact tie.
    const int64_t twice = 2 * (rem < 0 ? -rem : rem);
    // For a negative num the truncated q lies above the true value, so stepping away from zero
    // means -1. Half_up has already floored, so its step is always +1.
    const int64_t away = num < 0 && r != rule::half_up ? -1 : 1;
    // Beyond half, every rounding rule steps. On a tie half_even steps only when q is odd: -3 / 2
    // gives q = -1, which is odd, so the result is -2.
    if (twice > den || (twice == den && (r != rule::half_even || (q & 1))))
        return q + away;
    return q;
}

// Maps the low bits of a rounding mode to an exact rule. Toward zero truncates, to nearest rounds
// half to even, and any other value is treated as half away from zero.
rule rule_of_mode(int32_t low)
{
    return low == prim_round_zero ? rule::trunc : low == prim_round_near ? rule::half_even : rule::half_away;
}

// Saturates v to the range of T: 300 becomes 255 and -7 becomes 0 for uint8_t, and 270000 becomes
// 32767 for int16_t.
template <typename T>
int64_t clamp_to(int64_t v)
{
    const int64_t lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
    return v < lo ? lo : v > hi ? hi : v;
}

// Float operations under a given rounding field, as the paths that convert
// through floats define them (volatile keeps them inside the environment).
struct float_ops {
    // The rounding field installed around each single operation.
    uint32_t rounding;
    // The value passes through int32_t before the float conversion, so it must fit in 32 bits. The
    // sums used here stay within +-2^24, where the conversion is exact under any field.
    float convert(int64_t x) const
    {
        scoped_env e({rounding, false});
        volatile int32_t v = int32_t(x);
        volatile float f = float(v);
        return f;
    }
    float mul(float a, float b) const
    {
        scoped_env e({rounding, false});
        volatile float va = a, vb = b;
        volatile float r = va * vb;
        return r;
    }
    float add(float a, float b) const
    {
        scoped_env e({rounding, false});
        volatile float va = a, vb = b;
        volatile float r = va + vb;
        return r;
    }
    // Models paths that multiply by a reciprocal instead of dividing, so 1 / d is itself rounded
    // under the field before any product is formed.
    float reciprocal(float d) const
    {
        scoped_env e({rounding, false});
        volatile float vd = d;
        volatile float r = 1.0f / vd;
        return r;
    }
    // nearbyint rounds by the current field: to nearest it sends ties to even, and toward zero it
    // truncates. The float is then already an integer when it is cast.
    int64_t to_int(float f) const
    {
        scoped_env e({rounding, false});
        volatile float v = f;
        volatile float r = std::nearbyint(v);
        return int64_t(r);
    }
};

// ---- a record built by the builder ----

struct record {
    // Storage the builder writes into. The record itself starts at the first 64-byte aligned byte
    // of this vector, which is where spec points after build.
    std::vector<uint8_t> block;
    // Set by build whatever status the builder returns, so a refused build still leaves it
    // pointing into block.
    prim_conv_spec* spec = nullptr;
    // Scratch space for the row drivers, sized by prim_conv_sizes plus 64 spare bytes so that an
    // aligned start always fits.
    std::vector<uint8_t> work_block;
    uint8_t* work = nullptr;

    // Asks prim_conv_sizes for the record and buffer sizes for this kernel, image, sample type and
    // channel count, with 16-bit taps, and then builds into freshly filled storage. Calling it
    // again replaces both blocks, which is how tests rebuild a band after changing its taps.
    prim_status build(const std::vector<int16_t>& kernel, prim_size k, int32_t kind, int32_t divisor, int32_t type,
                      int32_t c, int32_t mode, prim_size image)
    {
        int32_t spec_size = 0, buffer_size = 0;
        EXPECT_EQ(prim_conv_sizes(k, image, type, prim_type_s16, c, &spec_size, &buffer_size), prim_status_ok);
        // The 0xCD fill makes any byte the builder leaves unwritten visible to tests that compare
        // record bytes.
        block.assign(size_t(spec_size), 0xCD);
        work_block.assign(size_t(buffer_size) + 64, 0xEE);
        // Rounds the address up to the next multiple of 64. An address at 40 modulo 64 moves on 24
        // bytes; an aligned one moves 0, because the outer % 64 turns 64 into 0.
        work = work_block.data() + (64 - reinterpret_cast<uintptr_t>(work_block.data()) % 64) % 64;
        const prim_status st = prim_conv_init_itaps(kernel.data(), k, kind, divisor, type, c, mode, block.data());
        // Uses the same alignment as work. Only the block's start is handed to the builder, so the
        // record's position is derived here in the same way.
        spec = reinterpret_cast<prim_conv_spec*>(block.data() +
                                                 (64 - reinterpret_cast<uintptr_t>(block.data()) % 64) % 64);
        return st;
    }
};

// ---- one band through a row driver ----

template <typename T>
prim_conv_row_driver driver_of(int c)
{
    // The 8-bit driver is chosen by channel count, and any count other than 1 or 3 takes the
    // four-channel driver. 16-bit data has one driver.
    if constexpr (std::is_same_v<T, uint8_t>)
        return c == 1 ? prim_conv_rows_itaps_u8 : c == 3 ? prim_conv_rows_itaps_c3_u8 : prim_conv_rows_itaps_c4_u8;
    else
        return prim_conv_rows_itaps_s16;
}

// Sample type code handed both to prim_conv_sizes and to the builder.
template <typename T>
constexpr int32_t type_of()
{
    return std::is_same_v<T, uint8_t> ? prim_type_u8 : prim_type_s16;
}

// The conversion routes the tests tell apart: the scalar per-pixel path, the 8-bit row, column and
// two-dimensional vector paths, and the 16-bit vector path. which() predicts one per band, and
// expectation models its rounding.
enum class path { pixel, row, column, two_d, vector };

// One band of output pixels with its own kernel, source, destination and record. Fill the kernel
// and source, call build, then go, then check the result with matches or out.
template <typename T>
struct band {
    // Channels per pixel, output width and height in pixels, and kernel width and height. Every
    // window needs kw - 1 extra columns and kh - 1 extra rows of source.
    int c, w, h, kw, kh;
    std::vector<int16_t> kernel; // kw x kh, row-major, as handed over
    std::vector<T> src;          // (w + kw - 1) x (h + kh - 1) pixels
    std::vector<T> dst;          // (w + 1) x (h + 1) pixels, guard column and row
    record rec;

    // Row lengths are in samples, not bytes. A 3-channel band 5 wide with a 3 x 2 kernel has
    // source rows of (5 + 2) x 3 = 21 samples and destination rows of 6 x 3 = 18.
    int src_row() const { return (w + kw - 1) * c; }
    int dst_row() const { return (w + 1) * c; }
    // Accessors by pixel column, row and channel. at() indexes the source from its top-left
    // corner, not from the kernel anchor.
    T at(int x, int y, int ch) const { return src[size_t(y) * src_row() + x * c + ch]; }
    T out(int x, int y, int ch) const { return dst[size_t(y) * dst_row() + x * c + ch]; }

    // Builds the record for this band's kernel, sample type, channel count and output size, using
    // the given divisor form, divisor or shift count, and rounding mode.
    prim_status build(int32_t kind, int32_t divisor, int32_t mode)
    {
        return rec.build(kernel, {kw, kh}, kind, divisor, type_of<T>(), c, mode, {w, h});
    }

    // The source ends just before an inaccessible page.
    void go()
    {
        // Bytes round up to whole floats for the fence: 21 int16 samples are 42 bytes and take 11
        // floats. The copy is placed by its end rather than its start, so a source whose size is
        // not a multiple of four still ends flush.
        const size_t bytes = src.size() * sizeof(T), floats = (bytes + 3) / 4;
        fenced_floats fence(floats);
        ASSERT_TRUE(fence.ok());
        T* placed = reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(fence.end() + floats) - bytes);
        std::memcpy(placed, src.data(), bytes);
        // The driver receives the source pointer at the kernel anchor ((kw - 1) / 2, (kh - 1) /
        // 2). A 4 x 3 kernel is anchored at (1, 1), so output (x, y) reads source columns x to x +
        // 3 and rows y to y + 2, as exact() assumes.
        const int ax = (kw - 1) / 2, ay = (kh - 1) / 2;
        // Every destination sample, guard column and row included, starts as 0x5A, so guard_intact
        // and the unwritten-row tests can see what the driver touched.
        dst.assign(size_t(dst_row()) * (h + 1), T(0x5A));
        // Both strides go to the driver in bytes: the band's row lengths times the sample size.
        driver_of<T>(c)(placed + size_t(ay) * src_row() + ax * c, int32_t(src_row() * sizeof(T)), dst.data(),
                        int32_t(dst_row() * sizeof(T)), w, h, rec.spec, rec.work);
    }

    // The exact window sum in int64, with taps applied in the caller's row-major order and not
    // flipped. Every expected value is derived from it.
    int64_t exact(int x, int y, int ch) const
    {
        int64_t s = 0;
        for (int j = 0; j < kh; ++j)
            for (int i = 0; i < kw; ++i)
                s += int64_t{kernel[size_t(j) * kw + i]} * int64_t{at(x + i, y + j, ch)};
        return s;
    }
    // Only the extra column x == w and the extra row y == h are inspected, so any write beyond the
    // w x h output pixels shows up here.
    bool guard_intact() const
    {
        for (int y = 0; y <= h; ++y)
            for (int x = 0; x <= w; ++x)
                for (int ch = 0; ch < c; ++ch)
                    if ((y == h || x == w) && out(x, y, ch) != T(0x5A))
                        return false;
        return true;
    }

    // Predicts the path the driver takes for this band from its shape, its width, the sample type
    // and the record's vector_path flag.
    path which() const
    {
        const prim_conv_spec* s = rec.spec;
        if constexpr (std::is_same_v<T, uint8_t>) {
            // A single-column kernel takes the column path only with at least three taps and at
            // least 16 samples across the row. One channel needs w >= 16, three channels need w >=
            // 6 (18 samples), and four channels need w >= 4.
            if (kw == 1)
                return kh >= 3 && c * w >= 16 ? path::column : path::pixel;
            // A single-row kernel takes the row path from three taps at any width. The 1 x 1, 1 x
            // 2 and 2 x 1 kernels all stay per pixel.
            if (kh == 1)
                return kw >= 3 ? path::row : path::pixel;
            // The two-dimensional path needs a width of 16, 5 or 4 pixels for one, three or four
            // channels, at least three columns of taps, and the record's flag set.
            const int wide = c == 1 ? 16 : c == 3 ? 5 : 4;
            return kw >= 3 && w >= wide && s->vector_path ? path::two_d : path::pixel;
        } else {
            // The 16-bit vector path also needs an absolute tap sum of at most 65534. Taps {-3,
            // 32767, 32764} sum to 65534 and qualify; {-3, 32767, 32765} reach 65535 and do not.
            int64_t t = 0;
            for (int16_t k : kernel)
                t += k < 0 ? -int64_t{k} : int64_t{k};
            return kw >= 3 && w >= 16 && s->vector_path && t <= 65534 ? path::vector : path::pixel;
        }
    }
};

// What each path makes of an exact sum S (within +-2^24, so every float
// conversion of it is exact), under the caller's rounding field `env`.
struct expectation {
    // The record whose fields choose and parameterise the conversion.
    const prim_conv_spec* s;
    // The caller's rounding field while the driver ran. Some conversions inherit it and others
    // replace it with a field of their own.
    uint32_t env;

    // The divisor the per-pixel path applies: 2^shift for a shift division, the integer divisor
    // for a general division, and 1 otherwise. Shift 3 gives 8.
    int64_t divisor() const
    {
        return s->divisor_kind == prim_conv_shift_division     ? int64_t{1} << s->shift
               : s->divisor_kind == prim_conv_general_division ? s->int_divisor
                                                               : 1;
    }

    // The scale conversion (both sample types).
    int64_t scaled(int64_t x, uint32_t rounding) const
    {
        // A non-zero shift rounds half to even exactly whatever the field: 3 >> 1 gives 2 and -3
        // >> 1 gives -2. Otherwise the sum is converted, multiplied by the record's scale and
        // rounded under `rounding`, each step as a float.
        if (s->shift != 0)
            return divided(x, int64_t{1} << s->shift, rule::half_even);
        const float_ops f{rounding};
        return f.to_int(f.mul(f.convert(x), s->scale));
    }

    // The 8-bit divide conversion.
    int64_t divided_u8(int64_t x, int32_t kind, uint32_t rounding) const
    {
        // Only the low four bits of the mode choose the rule here. For a shift, to nearest rounds
        // half to even, toward zero floors (-3 with shift 1 gives -2), and any other mode rounds
        // half up.
        const int32_t low = s->round_mode & 0xF;
        if (kind == prim_conv_no_division)
            return x;
        if (kind == prim_conv_shift_division) {
            const int64_t d = int64_t{1} << s->shift;
            return divided(x, d,
                           low == prim_round_near   ? rule::half_even
                           : low == prim_round_zero ? rule::floor
                                                    : rule::half_up);
        }
        // The general divisor is read back from the record's float copy, which holds every integer
        // up to 2^24 exactly.
        const int64_t d = int64_t(s->float_divisor);
        // An even divisor, or rounding toward zero, gets the exact rule. 7 / 2 gives 3 toward
        // zero, 4 to nearest (the tie goes to even) and 4 half away.
        if (d % 2 == 0 || low == prim_round_zero)
            return divided(x, d,
                           rule_of_mode(low == prim_round_zero || low == prim_round_near ? low : prim_round_half_away));
        // An odd divisor, to nearest or half away, multiplies by the float reciprocal under
        // `rounding`. Half away is taken as truncating p + 0.5, so 4 x (1/3) = 1.33 gives 1 and 5
        // x (1/3) = 1.67 gives 2.
        const float_ops f{rounding};
        const float p = f.mul(f.convert(x), f.reciprocal(s->float_divisor));
        return low == prim_round_near ? f.to_int(p) : int64_t(std::trunc(f.add(p, 0.5f)));
    }

    int64_t u8(int64_t sum, path p) const
    {
        const int32_t m = s->round_mode, low = m & 0xF;
        const bool flag = (m & prim_round_flag) != 0;
        int64_t v = 0;
        switch (p) {
        // The per-pixel path never adds the output offset. A non-positive sum gives 0 and a
        // positive one is divided exactly under the mode's rule. With no division, or with a mode
        // above 2 once the flag is masked off, the raw sum is only saturated.
        case path::pixel:
            if (s->divisor_kind == prim_conv_no_division || (m & ~prim_round_flag) > 2)
                v = sum;
            else
                v = sum <= 0 ? 0 : divided(sum, divisor(), rule_of_mode(low));
            return clamp_to<uint8_t>(v);
        // With the flag set, the row and column paths divide by the general divisor whatever the
        // record's divisor form. Toward zero without the flag they divide by the record's own
        // form, and otherwise they scale. Shift 1, mode 0 and offset 10 floor a sum of 3 to 1 and
        // give 11.
        case path::row:
        case path::column:
            v = flag                     ? divided_u8(sum, prim_conv_general_division, env)
                : low == prim_round_zero ? divided_u8(sum, s->divisor_kind, env)
                                         : scaled(sum, env);
            break;
        // When bits 0x0E of the mode are clear, the two-dimensional path runs under toward zero or
        // to nearest, picked by the low mode; otherwise it keeps the caller's field. Only the
        // plain to-nearest mode scales, and every other mode divides.
        default: {
            const uint32_t set =
                (m & 0x0E) == 0 ? (low == prim_round_zero ? prim_rounding_toward_zero : prim_rounding_nearest) : env;
            v = (m & 0x1F) == prim_round_near ? scaled(sum, set) : divided_u8(sum, s->divisor_kind, set);
        }
        }
        // The offset is added after the conversion and before saturation, so a converted -7 with
        // offset 10 gives 3 rather than 0.
        return clamp_to<uint8_t>(v + s->output_offset);
    }

    int64_t s16(int64_t sum, path p) const
    {
        const int32_t m = s->round_mode, low = m & 0xF;
        // The scalar path divides exactly for shift and general divisions in modes 0 to 2 and
        // otherwise only saturates. With divisor 2, -5 gives -2 to nearest, -3 half away and -2
        // toward zero.
        if (p == path::pixel) {
            if (s->divisor_kind != prim_conv_shift_division && s->divisor_kind != prim_conv_general_division)
                return clamp_to<int16_t>(sum);
            if (low > 2)
                return clamp_to<int16_t>(sum);
            return clamp_to<int16_t>(divided(sum, divisor(), rule_of_mode(low)));
        }
        // To nearest and toward zero install their own field, while half away runs under the
        // caller's field.
        const bool set = low == prim_round_zero || low == prim_round_near;
        const uint32_t rounding = !set                     ? env
                                  : low == prim_round_zero ? prim_rounding_toward_zero
                                                           : prim_rounding_nearest;
        // Without the flag those two modes scale, so -3 with shift 1 toward zero gives -2 here,
        // not the -1 that the scalar path's truncation gives.
        if (set && (m & prim_round_flag) == 0)
            return clamp_to<int16_t>(scaled(sum, rounding));
        // The divide conversion: z = sum / d in double, exact enough here.
        const int64_t d = s->shift == 0 ? int64_t(s->factor) : int64_t{1} << s->shift;
        const rule r = low == prim_round_half_away             ? rule::half_away
                       : rounding == prim_rounding_toward_zero ? rule::trunc
                                                               : rule::half_even;
        return clamp_to<int16_t>(divided(sum, d, r));
    }

    template <typename T>
    int64_t of(int64_t sum, path p) const
    {
        // Picks the 8-bit or the 16-bit model by sample type.
        if constexpr (std::is_same_v<T, uint8_t>)
            return u8(sum, p);
        else
            return s16(sum, p);
    }
};

// A divisor form with its argument as the builder takes it: 0 for no division, the shift count for
// a shift division, or the divisor for a general division.
struct division {
    int32_t kind, divisor;
};

// Checks every output sample of a band against the expectation.
template <typename T>
::testing::AssertionResult matches(const band<T>& b, uint32_t env = prim_rounding_nearest)
{
    // The guard is checked first, so an overwritten guard fails the band before any sample is
    // compared.
    if (!b.guard_intact())
        return ::testing::AssertionFailure() << "guard overwritten";
    const expectation e{b.rec.spec, env};
    // One predicted path covers the whole band, because the prediction depends only on the band's
    // shape, width and record.
    const path p = b.which();
    for (int y = 0; y < b.h; ++y)
        for (int x = 0; x < b.w; ++x)
            for (int ch = 0; ch < b.c; ++ch) {
                const int64_t s = b.exact(x, y, ch);
                const int64_t want = e.of<T>(s, p);
                // Only the first mismatch is reported, with its position, exact sum, both values
                // and the path number.
                if (int64_t{b.out(x, y, ch)} != want)
                    return ::testing::AssertionFailure()
                           << "at " << x << "," << y << "," << ch << " sum " << s << " got " << int64_t{b.out(x, y, ch)}
                           << " want " << want << " path " << int(p);
            }
    return ::testing::AssertionSuccess();
}

// Random taps and samples: 8-bit taps from -40 to 87 (sums of either sign,
// many beyond 255 times the divisor), 16-bit taps from -60 to 67 over the
// whole sample range (saturating both ways).
template <typename T>
void fill(band<T>& b, random_floats& rng)
{
    // With at most 36 taps, 8-bit sums stay below 36 x 87 x 255 = 798660. With at most 34 taps,
    // 16-bit sums stay below 34 x 67 x 800 = 1822400. Both lie inside the +-2^24 the expectations
    // assume.
    b.kernel.resize(size_t(b.kw) * b.kh);
    for (int16_t& k : b.kernel)
        k = std::is_same_v<T, uint8_t> ? int16_t(int(rng.next() % 128) - 40) : int16_t(int(rng.next() % 128) - 60);
    // The source covers every window: h + kh - 1 rows of src_row samples each.
    b.src.resize(size_t(b.src_row()) * (b.h + b.kh - 1));
    for (T& v : b.src)
        v = std::is_same_v<T, uint8_t> ? T(rng.next()) : T(int(rng.next() % 1601) - 800);
}

// Two shifts and four general divisors, even (2 and 6) and odd (3 and 25). In the 8-bit
// conversions odd general divisors take the float reciprocal, while even ones divide exactly.
const division divisions[] = {{prim_conv_no_division, 0},      {prim_conv_shift_division, 1},
                              {prim_conv_shift_division, 3},   {prim_conv_general_division, 2},
                              {prim_conv_general_division, 3}, {prim_conv_general_division, 6},
                              {prim_conv_general_division, 25}};
// The three rounding modes, alone and with the flag. The flag changes which conversion the row,
// column and vector paths use.
const int32_t modes[] = {prim_round_zero,
                         prim_round_near,
                         prim_round_half_away,
                         prim_round_zero | prim_round_flag,
                         prim_round_near | prim_round_flag,
                         prim_round_half_away | prim_round_flag};

// Every shape, width and channel count, each with its own division and mode
// taken in turn from the tables.
template <typename T>
void shapes_and_widths(const std::vector<prim_size>& kernels, const std::vector<int>& widths,
                       const std::vector<int>& channels)
{
    // Seeding by type gives 8-bit and 16-bit runs different data.
    random_floats rng(5 + type_of<T>());
    int turn = 0;
    for (int c : channels)
        for (prim_size k : kernels)
            for (int w : widths)
                for (int h : {1, 3}) {
                    // Each width is tried with one output row and with three.
                    band<T> b{c, w, h, k.width, k.height, {}, {}, {}, {}};
                    fill(b, rng);
                    // Division and mode advance together but drift apart. Turn 0 takes division 0
                    // with mode 0, and turn 7 takes division 0 with mode (1 + 7) % 6 = 2, so the
                    // run meets many different pairings.
                    const division d = divisions[turn % 7];
                    const int32_t mode = modes[(turn / 7 + turn) % 6];
                    ++turn;
                    // The builder is expected to accept every combination in the two tables.
                    ASSERT_EQ(b.build(d.kind, d.divisor, mode), prim_status_ok);
                    b.go();
                    ASSERT_TRUE(matches(b))
                        << "c " << c << " kernel " << k.width << "x" << k.height << " w " << w << " h " << h
                        << " division " << d.kind << "/" << d.divisor << " mode " << mode;
                }
}

TEST(conv_itaps, u8_every_path_against_exact_sums)
{
    // The shapes cover each path's limits: 1 x n columns, n x 1 rows, small two-dimensional
    // kernels and 1 x 1. The widths straddle the thresholds of 4, 5 and 16 and run past them, for
    // one, three and four channels.
    shapes_and_widths<uint8_t>({{1, 1}, {1, 2},  {2, 1}, {2, 2},  {1, 3}, {1, 4}, {1, 5}, {1, 6},
                                {1, 7}, {1, 8},  {1, 9}, {1, 13}, {3, 1}, {4, 1}, {5, 1}, {6, 1},
                                {9, 1}, {13, 1}, {3, 3}, {5, 3},  {4, 2}, {2, 3}, {7, 2}, {9, 4}},
                               {1, 3, 4, 5, 6, 15, 16, 17, 23, 33}, {1, 3, 4});
}

TEST(conv_itaps, s16_every_path_against_exact_sums)
{
    // 16-bit bands have one channel, with widths on both sides of 16 and beyond it. Kernels with
    // fewer than three columns stay scalar at any width.
    shapes_and_widths<int16_t>({{1, 1},
                                {1, 3},
                                {2, 2},
                                {3, 1},
                                {3, 3},
                                {4, 3},
                                {5, 1},
                                {5, 2},
                                {6, 2},
                                {7, 2},
                                {8, 1},
                                {9, 1},
                                {13, 1},
                                {17, 2}},
                               {1, 8, 15, 16, 17, 24, 31, 33, 40}, {1});
}

// Every division and mode on one shape per path, under the caller's rounding
// to nearest and toward zero.
TEST(conv_itaps, every_division_and_mode_per_path)
{
    random_floats rng(77);
    struct shape {
        int c, w, kw, kh;
    };
    // Two shapes per path. Column shapes have 17 and 21 samples across, then come row shapes, then
    // two-dimensional shapes at the smallest vector widths. Per-pixel shapes sit just below those
    // widths: 15 pixels, or 3 four-channel pixels.
    const shape u8_shapes[] = {{1, 17, 1, 5}, {3, 7, 1, 3}, {1, 9, 5, 1},  {4, 3, 3, 1},
                               {1, 16, 3, 3}, {3, 5, 3, 2}, {1, 15, 3, 3}, {4, 3, 3, 3}};
    // Two 16-bit vector bands, whose taps of at most 67 keep the tap sum small, followed by a
    // 15-wide band and a two-column kernel that both stay scalar.
    const shape s16_shapes[] = {{1, 17, 3, 3}, {1, 33, 5, 1}, {1, 15, 3, 3}, {1, 20, 2, 3}};
    for (uint32_t env : {prim_rounding_nearest, prim_rounding_toward_zero})
        for (const division& d : divisions)
            for (int32_t mode : modes) {
                for (const shape& sh : u8_shapes) {
                    band<uint8_t> b{sh.c, sh.w, 3, sh.kw, sh.kh, {}, {}, {}, {}};
                    fill(b, rng);
                    ASSERT_EQ(b.build(d.kind, d.divisor, mode), prim_status_ok);
                    {
                        // The caller's field is in force only while the driver runs. matches
                        // receives it so that inherited conversions are modelled under the same
                        // field.
                        scoped_env e({env, false});
                        b.go();
                    }
                    ASSERT_TRUE(matches(b, env))
                        << "u8 c " << sh.c << " kernel " << sh.kw << "x" << sh.kh << " division " << d.kind << "/"
                        << d.divisor << " mode " << mode << " env " << env;
                }
                for (const shape& sh : s16_shapes) {
                    band<int16_t> b{1, sh.w, 3, sh.kw, sh.kh, {}, {}, {}, {}};
                    fill(b, rng);
                    ASSERT_EQ(b.build(d.kind, d.divisor, mode), prim_status_ok);
                    {
                        scoped_env e({env, false});
                        b.go();
                    }
                    ASSERT_TRUE(matches(b, env)) << "s16 kernel " << sh.kw << "x" << sh.kh << " division " << d.kind
                                                 << "/" << d.divisor << " mode " << mode << " env " << env;
                }
            }
}

// The same bytes at every level, on every path and both sample types.
TEST(conv_itaps, same_bytes_at_every_level)
{
    random_floats rng(3);
    struct shape {
        int c, w, kw, kh;
    };
    // The 8-bit shapes are two column bands, one row band, three two-dimensional bands and a
    // narrow per-pixel band.
    const shape u8_shapes[] = {{1, 37, 1, 7}, {3, 11, 1, 4}, {4, 9, 7, 1}, {1, 40, 5, 3},
                               {3, 13, 3, 4}, {4, 6, 9, 2},  {1, 10, 3, 3}};
    for (const shape& sh : u8_shapes)
        for (int32_t mode : {prim_round_zero, prim_round_half_away | prim_round_flag}) {
            band<uint8_t> b{sh.c, sh.w, 5, sh.kw, sh.kh, {}, {}, {}, {}};
            fill(b, rng);
            // A general divisor of 7 is odd and inexact as a reciprocal, so both modes cross float
            // steps on the vector paths.
            ASSERT_EQ(b.build(prim_conv_general_division, 7, mode), prim_status_ok);
            // Each call reruns the driver on the same band and returns the destination bytes,
            // guard included, for comparison across levels.
            prim_expect_same_at_every_level([&] {
                b.go();
                return prim_bytes(b.dst);
            });
        }
    // A 37-wide 16-bit vector band, a 12-wide scalar band, and a 50-wide band with a 13 x 2
    // kernel.
    for (const shape& sh : {shape{1, 37, 5, 3}, shape{1, 12, 5, 3}, shape{1, 50, 13, 2}})
        for (int32_t mode : {prim_round_zero, prim_round_half_away}) {
            band<int16_t> b{1, sh.w, 4, sh.kw, sh.kh, {}, {}, {}, {}};
            fill(b, rng);
            ASSERT_EQ(b.build(prim_conv_general_division, 3, mode), prim_status_ok);
            prim_expect_same_at_every_level([&] {
                b.go();
                return prim_bytes(b.dst);
            });
        }
}

// The kernels and conversions the drivers are built from, and the builder,
// give the same bytes at every level too (the conversions under rounding
// toward zero as well, where their float steps differ most).
TEST(conv_itaps, kernels_and_conversions_same_bytes_at_every_level)
{
    random_floats rng(12);
    std::vector<uint8_t> bytes(64 * 20);
    std::vector<int16_t> samples(64 * 20);
    for (uint8_t& v : bytes)
        v = uint8_t(rng.next());
    for (int16_t& v : samples)
        v = int16_t(rng.next());
    std::vector<int16_t> taps(13);
    for (int16_t& t : taps)
        t = int16_t(rng.next());
    // Tap k lands in row k / 2 at slot k & 1, with the pair repeated four times across each row of
    // eight. Tap 12 fills row 6 slot 0, and its partner stays 0.
    alignas(16) int16_t pairs[8 * 7] = {};
    for (int k = 0; k < 13; ++k)
        for (int i = 0; i < 4; ++i)
            pairs[8 * (k / 2) + 2 * i + (k & 1)] = taps[size_t(k)];
    alignas(16) int32_t sums[64];
    // Each sum is a random 32-bit value shifted right by 0 to 23 bits, spreading magnitudes from
    // the full range down to a few hundred.
    for (int32_t& v : sums)
        v = int32_t(rng.next()) >> int(rng.next() % 24);
    // Neither 1/7 nor a division by 7 is exact in float, so the rounding field matters in these
    // conversions.
    const float scale = 1.0f / 7.0f, seven = 7.0f, factor = 7.0f;
    for (uint32_t env : {prim_rounding_nearest, prim_rounding_toward_zero}) {
        scoped_env e({env, false});
        prim_expect_same_at_every_level([&] {
            // The outputs are declared inside the lambda so each level writes its own arrays, and
            // only the returned ranges are compared.
            alignas(16) int32_t a[64 * 2], b[64 * 2], c[64];
            alignas(16) int16_t area[8 * 20];
            prim_conv_row_itaps_u8_kernel(bytes.data(), a, 37, pairs, 13, 0);
            prim_conv_row_itaps_c3_u8_kernel(bytes.data(), a + 37, 7, pairs, 5, 0);
            prim_conv_row_itaps_c4_u8_kernel(bytes.data(), b, 9, pairs, 6, 0);
            prim_conv_row_itaps_s16_kernel(samples.data(), b + 36, 29, pairs, 9, 0);
            prim_conv_row_itaps_s16_kernel(samples.data() + 64, b + 36, 29, pairs, 9, 1);
            const int32_t built = prim_conv_build_two_row_taps(taps.data(), 13, area);
            prim_conv_col_sum2_u8(bytes.data(), c, 30, area, 13, 64, 128);
            std::vector<uint8_t> u8(64 * 6);
            std::vector<int16_t> s16(64 * 2);
            prim_conv_scale_s32_u8(sums, 64, u8.data(), &scale, 0, 3);
            prim_conv_scale_s32_u8(sums, 64, u8.data() + 64, &scale, 5, -2);
            // One divide call per divisor form 0, 1 and 2, each into its own 64-byte slice of u8.
            // Form 1 rounds to nearest and the others half away.
            for (int32_t kind = 0; kind < 3; ++kind)
                prim_conv_divide_s32_u8(sums, 64, u8.data() + 128 + 64 * kind, &seven, 3,
                                        kind == 1 ? prim_round_near : prim_round_half_away, 1, kind);
            prim_conv_scale_s32_s16(sums, 64, s16.data(), &scale, 0);
            prim_conv_divide_s32_s16(sums, 64, s16.data() + 64, &factor, 0, prim_round_near);
            // The builder runs on a plain vector, and the record is located in it the same way
            // record locates it.
            std::vector<uint8_t> block(4096, 0);
            const prim_status st = prim_conv_init_itaps(taps.data(), {13, 1}, prim_conv_general_division, 7,
                                                        prim_type_u8, 4, prim_round_near, block.data());
            // The record's pointers depend on where the block lies; its bytes
            // from the integer taps on do not.
            const prim_conv_spec* r = reinterpret_cast<const prim_conv_spec*>(
                block.data() + (64 - reinterpret_cast<uintptr_t>(block.data()) % 64) % 64);
            // 13 + 7 x 8 + 19 = 88 int16 values from the integer taps onward.
            const std::vector<int16_t> record_taps(r->int_taps, r->int_taps + 13 + 7 * 8 + 19);
            return prim_bytes(std::vector<int32_t>(a, a + 58), std::vector<int32_t>(b, b + 65), built,
                              std::vector<int16_t>(area, area + 8 * 16), std::vector<int32_t>(c, c + 30),
                              std::vector<int32_t>(c + 32, c + 62), u8, s16, st, r->scale, r->float_divisor,
                              record_taps);
        });
    }
}

// ---- the vertical sum kernels ----

TEST(conv_itaps, column_sums_exact_modulo_2_32)
{
    random_floats rng(9);
    // From 3 to 17 taps, with widths of 0, below 8, and around multiples of 8 and 16.
    for (int n : {3, 4, 5, 6, 7, 8, 9, 10, 13, 17})
        for (int w : {0, 5, 8, 13, 16, 17, 19, 20, 23, 40}) {
            std::vector<int16_t> taps(static_cast<size_t>(n));
            // About a third of the taps are -32768 and about half the samples are 255, pushing
            // products to 8355840 in magnitude. exact() adds in uint32_t, where wraparound is
            // defined, so the comparison holds modulo 2^32.
            for (int16_t& t : taps)
                t = rng.next() % 3 == 0 ? int16_t(-32768) : int16_t(rng.next());
            // Rows are w + 3 samples long, so the step is wider than the width. The n + 1 rows are
            // enough for one window starting at row 0 and another at row 1.
            const int step = w + 3;
            std::vector<uint8_t> src(size_t(step) * (n + 1));
            for (uint8_t& v : src)
                v = rng.next() % 2 ? 255 : uint8_t(rng.next());
            // c_j = taps[n - 1 - j] weights window row j.
            auto exact = [&](int x, int first) {
                uint32_t s = 0;
                for (int j = 0; j < n; ++j)
                    s += uint32_t(int32_t{taps[size_t(n - 1 - j)]} * int32_t{src[size_t(first + j) * step + x]});
                // The wrapped total is read back as a signed 32-bit sum for comparison with the
                // kernels' output.
                return int32_t(s);
            };
            alignas(16) int16_t two_row[8 * 32];
            alignas(16) int16_t pairs[8 * 16];
            ASSERT_EQ(prim_conv_build_two_row_taps(taps.data(), n, two_row), 1);
            // Row k pairs the tap for window row 2k with the tap for row 2k + 1, four times. With
            // taps {a, b, c}, row 0 holds (c, b) and row 1 holds (a, 0).
            for (int k = 0; 2 * k < n; ++k)
                for (int i = 0; i < 4; ++i) {
                    pairs[8 * k + 2 * i] = taps[size_t(n - 1 - 2 * k)];
                    pairs[8 * k + 2 * i + 1] = 2 * k + 1 < n ? taps[size_t(n - 2 - 2 * k)] : 0;
                }
            // The two-row output stride, in int32 elements, is w + 3 rounded down to a multiple of
            // 4, plus 4: 12 for w = 5 and 24 for w = 20. It is passed in bytes below.
            const int stride = (w + 3) / 4 * 4 + 4;
            std::vector<int32_t> sums(size_t(2 * stride) + 4, 0x12345678);
            // Moves to a 16-byte boundary by converting the byte offset to int32 elements. The
            // 0x12345678 fill marks sums left unwritten.
            int32_t* up = sums.data() + (16 - reinterpret_cast<uintptr_t>(sums.data()) % 16) % 16 / 4;
            std::vector<int32_t> one(size_t(w) + 8, 0x12345678);
            int32_t* single = one.data() + (16 - reinterpret_cast<uintptr_t>(one.data()) % 16) % 16 / 4;
            // The two-row kernel writes the windows starting at rows 0 and 1, one stride apart;
            // the one-row kernel writes only the window starting at row 0.
            prim_conv_col_sum2_u8(src.data(), up, w, two_row, n, step, stride * 4);
            prim_conv_col_sum_u8(src.data(), single, w, pairs, n, step);
            for (int x = 0; x < w; ++x) {
                ASSERT_EQ(single[x], exact(x, 0)) << n << " " << w << " " << x;
                if (w >= 8) { // narrower rows are not written
                    ASSERT_EQ(up[x], exact(x, 0)) << n << " " << w << " " << x;
                    ASSERT_EQ(up[stride + x], exact(x, 1)) << n << " " << w << " " << x;
                }
            }
            if (w < 8) {
                EXPECT_EQ(up[0], 0x12345678) << "narrow rows are left alone";
            }
            EXPECT_EQ(single[w], 0x12345678) << "one row writes exactly w sums";
        }
}

TEST(conv_itaps, two_row_tap_layout)
{
    // Taps read from the end: u(j) = taps[n - 1 - j].
    auto area_of = [](std::vector<int16_t> taps) {
        // Only the first two entries of each row of eight are read back, as one pair per row.
        alignas(16) int16_t area[8 * 16] = {};
        prim_conv_build_two_row_taps(taps.data(), int32_t(taps.size()), area);
        std::vector<std::pair<int, int>> v;
        for (int k = 0; k < 16; ++k)
            v.push_back({area[8 * k], area[8 * k + 1]});
        return v;
    };
    using P = std::pair<int, int>;
    // With u = 1, 2, 3 the pairs run (0, u0), (u0, u1), (u1, u2), (u2, 0). Each tap appears twice,
    // as the second of one pair and the first of the next, framed by zeros.
    const auto three = area_of({3, 2, 1});
    EXPECT_EQ(std::vector<P>(three.begin(), three.begin() + 4), (std::vector<P>{{0, 1}, {1, 2}, {2, 3}, {3, 0}}));
    const auto five = area_of({5, 4, 3, 2, 1});
    EXPECT_EQ(std::vector<P>(five.begin(), five.begin() + 6),
              (std::vector<P>{{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 0}}));
    // Six taps split into two such runs, (0,1) to (4,0) for u0 to u3 and then (0,5) to (6,0) for
    // u4 and u5, while five taps stay a single run.
    const auto six = area_of({6, 5, 4, 3, 2, 1});
    EXPECT_EQ(std::vector<P>(six.begin(), six.begin() + 8),
              (std::vector<P>{{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 0}, {0, 5}, {5, 6}, {6, 0}}));
}

// ---- worked examples ----

// A band whose every window sums to `sum`: one non-zero tap of `sum` at the
// kernel's top-left over samples of 1 (an 8-bit kernel), or a 1 x 1 tap of 1
// over samples of `sum` (16-bit).
band<uint8_t> constant_u8(int c, int w, int kw, int kh, int16_t sum, division d, int32_t mode)
{
    // One output row. Every source sample is 1 and only kernel[0] is non-zero, so each window sums
    // to `sum` whatever the shape.
    band<uint8_t> b{c, w, 1, kw, kh, {}, {}, {}, {}};
    b.kernel.assign(size_t(kw) * kh, 0);
    b.kernel[0] = sum;
    b.src.assign(size_t(b.src_row()) * kh, 1);
    // A function that returns a value cannot use ASSERT_* in gtest, so the build status is only
    // expected here.
    EXPECT_EQ(b.build(d.kind, d.divisor, mode), prim_status_ok);
    return b;
}

TEST(conv_itaps, u8_path_switches_by_width)
{
    // Shift 1, mode 0, output offset 10: every path truncates 3 / 2 to 1;
    // the vector paths add the offset, the per-pixel path does not.
    const division half{prim_conv_shift_division, 1};
    struct sw {
        int c, narrow, wide, kw, kh;
    };
    // Each entry pairs a width just below a path's threshold with one at it. 3 x 3 kernels move
    // from per pixel to two-dimensional. 1 x 3 kernels move from per pixel to column, going from
    // 15 to 18 samples for three channels and from 12 to 16 for four.
    for (const sw& s : {sw{1, 15, 16, 3, 3}, sw{3, 4, 5, 3, 3}, sw{4, 3, 4, 3, 3}, sw{1, 15, 16, 1, 3},
                        sw{3, 5, 6, 1, 3}, sw{4, 3, 4, 1, 3}}) {
        band<uint8_t> n = constant_u8(s.c, s.narrow, s.kw, s.kh, 3, half, prim_round_zero);
        // The builder leaves the offset at 0, as builder_record shows, so the record field is
        // written directly after building.
        n.rec.spec->output_offset = 10;
        n.go();
        EXPECT_EQ(n.out(0, 0, 0), 1) << s.c << " " << s.kw << "x" << s.kh;
        band<uint8_t> v = constant_u8(s.c, s.wide, s.kw, s.kh, 3, half, prim_round_zero);
        v.rec.spec->output_offset = 10;
        v.go();
        // On a vector path, 3 with shift 1 toward zero floors to 1, and adding the offset gives 1
        // + 10 = 11.
        EXPECT_EQ(v.out(0, 0, 0), 11) << s.c << " " << s.kw << "x" << s.kh;
    }
    // A one-row kernel of width 2 takes the per-pixel path at any width.
    band<uint8_t> two = constant_u8(1, 40, 2, 1, 3, half, prim_round_zero);
    two.rec.spec->output_offset = 10;
    two.go();
    EXPECT_EQ(two.out(0, 0, 0), 1);
    // A vector-path flag of 0 keeps the per-pixel path.
    band<uint8_t> off = constant_u8(1, 40, 3, 3, 3, half, prim_round_zero);
    off.rec.spec->output_offset = 10;
    off.rec.spec->vector_path = 0;
    off.go();
    EXPECT_EQ(off.out(0, 0, 0), 1);
}

// Toward zero a general divisor truncates the exact quotient on every path,
// so no result depends on the image's width: a 3 x 3 kernel whose centre
// tap is 1 over a constant 25 divided by 25 gives 1 at widths 15 (per pixel)
// and 16 (two-dimensional), and 40 / 25 gives 1 on the row and column paths
// at either width.
TEST(conv_itaps, u8_round_zero_examples_at_both_widths)
{
    const division by25{prim_conv_general_division, 25};
    for (int w : {15, 16}) {
        // Only the centre tap is 1 and every sample is 25, so each window sums to 25 and gives 1
        // at both widths. The first and last columns are both checked.
        band<uint8_t> b{1, w, 1, 3, 3, {0, 0, 0, 0, 1, 0, 0, 0, 0}, {}, {}, {}};
        b.src.assign(size_t(b.src_row()) * 3, 25);
        ASSERT_EQ(b.build(by25.kind, by25.divisor, prim_round_zero), prim_status_ok);
        b.go();
        EXPECT_EQ(b.out(0, 0, 0), 1) << w;
        EXPECT_EQ(b.out(w - 1, 0, 0), 1) << w;
        // A single tap of 40 over ones gives 40 / 25 = 1.6, which truncates to 1.
        for (prim_size k : {prim_size{3, 1}, prim_size{1, 3}}) {
            band<uint8_t> r = constant_u8(1, w, k.width, k.height, 40, by25, prim_round_zero);
            r.go();
            EXPECT_EQ(r.out(0, 0, 0), 1) << w << " kernel " << k.width << "x" << k.height;
        }
    }
}

// Mode 0 with a general divisor, every divisor from 2 to 255: sums d q + r
// for every quotient q from 0 to 255 and r = 0 (the exact multiples), 1 and
// d - 1, on each path, at every level and under every rounding field of the
// caller, all give the truncated quotient. The source line alternates q and
// r and the taps are (d, 1), so output 2i sums d q_i + r; the odd outputs
// sum other values, checked alike.
TEST(conv_itaps, u8_round_zero_truncates_exactly_on_every_path)
{
    enum class how { two_d, per_pixel, row, column };
    std::vector<uint8_t> line;
    // Three blocks of 256 (q, r) pairs, with r = 0, then 1, then a placeholder of -1 stored as 255
    // that each divisor replaces by d - 1. n is 1536 samples.
    for (int r : {0, 1, -1})
        for (int q = 0; q < 256; ++q) {
            line.push_back(uint8_t(q));
            line.push_back(uint8_t(r));
        }
    const int n = int(line.size());
    const std::vector<uint32_t> fields = {prim_rounding_nearest, prim_rounding_toward_zero, prim_rounding_up,
                                          prim_rounding_down};
    int wrong = 0;
    for (int d = 2; d < 256 && wrong == 0; ++d) {
        std::vector<uint8_t> own = line;
        // The odd positions from n / 3 * 2 + 1 = 1025 onward are the r slots of the third block.
        for (int i = n / 3 * 2 + 1; i < n; i += 2)
            own[size_t(i)] = uint8_t(d - 1);
        for (how h : {how::two_d, how::per_pixel, how::row, how::column}) {
            const bool column = h == how::column;
            // The column case is 16 wide and n tall with a 1 x 3 kernel, so the line runs down the
            // rows. The other cases are n wide and one row tall with 3 x 3 (or 3 x 1) kernels, so
            // only source row 0 is non-zero.
            band<uint8_t> b{1, column ? 16 : n, column ? n : 1, column ? 1 : 3, h == how::row ? 1 : 3, {}, {}, {}, {}};
            b.kernel.assign(size_t(b.kw) * b.kh, 0);
            // kernel[0] and kernel[1] are the first two taps of the top row, or the top two taps
            // of the 1 x 3 column. Output 2i therefore sums d x q_i + r_i: d = 7, q = 10 and r = 6
            // give 76, which truncates to 10.
            b.kernel[0] = int16_t(d);
            b.kernel[1] = 1;
            b.src.assign(size_t(b.src_row()) * (b.h + b.kh - 1), 0);
            // In the column case each source row is filled across with one sample, so every column
            // sees the same line.
            for (int i = 0; i < n; ++i)
                if (column)
                    for (int x = 0; x < b.src_row(); ++x)
                        b.src[size_t(i) * b.src_row() + x] = own[size_t(i)];
                else
                    b.src[size_t(i)] = own[size_t(i)];
            ASSERT_EQ(b.build(prim_conv_general_division, d, prim_round_zero), prim_status_ok);
            // Clearing the flag after building forces the 3 x 3 band onto the per-pixel path.
            if (h == how::per_pixel)
                b.rec.spec->vector_path = 0;
            // The row and column paths run under all four caller fields; the two-dimensional and
            // per-pixel paths run only to nearest.
            const std::vector<uint32_t> envs =
                h == how::row || h == how::column ? fields : std::vector<uint32_t>{prim_rounding_nearest};
            for (uint32_t env : envs)
                prim_expect_same_at_every_level([&] {
                    {
                        scoped_env e({env, false});
                        b.go();
                    }
                    for (int y = 0; y < b.h; ++y)
                        for (int x = 0; x < b.w; ++x) {
                            // Odd outputs sum d x r_i + q_{i+1}, which can exceed 255 x d.
                            // Clamping the truncated quotient covers those outputs.
                            const int64_t want = clamp_to<uint8_t>(divided(b.exact(x, y, 0), d, rule::trunc));
                            // At most five failures are reported, and any failure ends the divisor
                            // loop once the current divisor is done.
                            if (int64_t{b.out(x, y, 0)} != want && wrong++ < 5)
                                ADD_FAILURE() << "divisor " << d << " path " << int(h) << " at " << x << "," << y
                                              << " sum " << b.exact(x, y, 0) << " got " << int(b.out(x, y, 0))
                                              << " want " << want << " level " << prim_level.load();
                        }
                    return prim_bytes(b.dst);
                });
        }
    }
}

TEST(conv_itaps, u8_conversion_examples)
{
    // 1, 3 and 5 are ties when halved. 25 exercises the reciprocal of 25, and 0, -7 and 600
    // exercise the offset and saturation.
    alignas(16) const int32_t sums[] = {1, 3, 5, 25, 0, -7, 600, 2};
    uint8_t out[8] = {};
    const float two = 2.0f, twenty_five = 25.0f;
    prim_conv_divide_s32_u8(sums, 3, out, &two, 0, prim_round_near, 0, prim_conv_general_division);
    // 1 / 2, 3 / 2 and 5 / 2 are all ties. To nearest gives the even 0, 2, 2, and half away gives
    // 1, 2, 3.
    EXPECT_EQ((std::vector<int>{out[0], out[1], out[2]}), (std::vector<int>{0, 2, 2}));
    prim_conv_divide_s32_u8(sums, 3, out, &two, 0, prim_round_half_away, 0, prim_conv_general_division);
    EXPECT_EQ((std::vector<int>{out[0], out[1], out[2]}), (std::vector<int>{1, 2, 3}));
    {
        // Toward zero the product 25 x (1/25) falls just below 1; the divide
        // conversion still gives 1.
        scoped_env e({prim_rounding_toward_zero, false});
        prim_conv_divide_s32_u8(sums + 3, 1, out, &twenty_five, 0, prim_round_zero, 0, prim_conv_general_division);
    }
    EXPECT_EQ(out[0], 1);
    for (const conv_testing::fp_env& env : conv_testing::all_envs()) {
        scoped_env e(env);
        const float unused = 0.0f;
        // With a scale it does not use and 1 as the next argument, 1, 3 and 5 come out as 0, 2, 2
        // under every field, the half-even rounding of x / 2.
        prim_conv_scale_s32_u8(sums, 3, out, &unused, 1, 0);
        EXPECT_EQ((std::vector<int>{out[0], out[1], out[2]}), (std::vector<int>{0, 2, 2})) << env.name();
    }
    // The offset comes after the division; negatives and large sums saturate.
    const float one = 1.0f;
    // 0 + 10 = 10 and -7 + 10 = 3, while 600 + 10 saturates to 255.
    prim_conv_scale_s32_u8(sums + 4, 3, out, &one, 0, 10);
    EXPECT_EQ((std::vector<int>{out[0], out[1], out[2]}), (std::vector<int>{10, 3, 255}));
    // An unknown divisor form writes nothing.
    std::memset(out, 0x77, sizeof out);
    prim_conv_divide_s32_u8(sums, 8, out, &two, 0, prim_round_near, 0, 5);
    EXPECT_EQ(out[0], 0x77);
    EXPECT_EQ(out[7], 0x77);
}

TEST(conv_itaps, u8_per_pixel_rounding_examples)
{
    // Divisor 2, per-pixel path (a 1 x 1 kernel): 1, 3, 5 give 0, 2, 2 to
    // nearest and 1, 2, 3 half away; the offset is not added there, the
    // vector paths add it.
    const division two{prim_conv_general_division, 2};
    const int16_t sums[] = {1, 3, 5};
    const int near[] = {0, 2, 2}, away[] = {1, 2, 3};
    for (int i = 0; i < 3; ++i) {
        band<uint8_t> n = constant_u8(1, 4, 1, 1, sums[i], two, prim_round_near);
        n.go();
        EXPECT_EQ(n.out(0, 0, 0), near[i]);
        band<uint8_t> a = constant_u8(1, 4, 1, 1, sums[i], two, prim_round_half_away);
        a.go();
        EXPECT_EQ(a.out(0, 0, 0), away[i]);
    }
    // A zero sum on the per-pixel path stays 0 despite offset 10. The same sum on a 16-wide 3 x 3
    // band goes through the two-dimensional path and gives 10.
    band<uint8_t> p = constant_u8(1, 4, 1, 1, 0, two, prim_round_near);
    p.rec.spec->output_offset = 10;
    p.go();
    EXPECT_EQ(p.out(0, 0, 0), 0);
    band<uint8_t> v = constant_u8(1, 16, 3, 3, 0, two, prim_round_near);
    v.rec.spec->output_offset = 10;
    v.go();
    EXPECT_EQ(v.out(0, 0, 0), 10);
    // The sum bias enters the per-pixel path before its division.
    band<uint8_t> biased = constant_u8(1, 4, 1, 1, 3, two, prim_round_zero);
    biased.rec.spec->sum_bias = 1.0f;
    biased.go();
    EXPECT_EQ(biased.out(0, 0, 0), 2);
}

TEST(conv_itaps, u8_unknown_divisor_form_leaves_two_d_rows_unwritten)
{
    band<uint8_t> b = constant_u8(1, 16, 3, 3, 9, {prim_conv_general_division, 3}, prim_round_half_away);
    // Writing divisor form 9 after building hands the two-dimensional conversion a form it does
    // not handle. Both ends of the row keep their 0x5A fill.
    b.rec.spec->divisor_kind = 9;
    b.go();
    EXPECT_EQ(b.out(0, 0, 0), 0x5A);
    EXPECT_EQ(b.out(15, 0, 0), 0x5A);
}

TEST(conv_itaps, rounding_field_put_back)
{
    for (const conv_testing::fp_env& env : conv_testing::all_envs()) {
        scoped_env e(env);
        // Only the MXCSR rounding bits are compared, before and after each driver run, under every
        // field.
        const uint32_t before = prim_read_fp_control() & prim_mxcsr_rounding;
        band<uint8_t> b = constant_u8(1, 16, 3, 3, 7, {prim_conv_general_division, 3}, prim_round_zero);
        b.go();
        EXPECT_EQ(prim_read_fp_control() & prim_mxcsr_rounding, before) << env.name();
        // A 16-wide band with a 3 x 3 kernel of ones has a tap sum of 9, so it takes the 16-bit
        // vector path, and 45 / 3 gives 15.
        band<int16_t> s{1, 16, 1, 3, 3, {}, {}, {}, {}};
        s.kernel.assign(9, 1);
        s.src.assign(size_t(s.src_row()) * 3, 5);
        ASSERT_EQ(s.build(prim_conv_general_division, 3, prim_round_near), prim_status_ok);
        s.go();
        EXPECT_EQ(prim_read_fp_control() & prim_mxcsr_rounding, before) << env.name();
        EXPECT_EQ(s.out(0, 0, 0), 15);
    }
}

// 16-bit: one output of a 1 x 1 tap of 1 over a constant `sum` (the scalar
// path), or of a 3 x 1 kernel with the sum's tap first (the vector path when
// the band is 16 wide and the taps allow).
int16_t s16_one(int16_t sum, division d, int32_t mode)
{
    // A 1 x 1 tap of 1 at width 4 stays on the scalar path, so the output is the sum rounded by
    // the mode's exact rule.
    band<int16_t> b{1, 4, 1, 1, 1, {1}, {}, {}, {}};
    b.src.assign(size_t(b.src_row()), sum);
    EXPECT_EQ(b.build(d.kind, d.divisor, mode), prim_status_ok);
    b.go();
    return b.out(0, 0, 0);
}

TEST(conv_itaps, s16_scalar_rounding_examples)
{
    const division shift1{prim_conv_shift_division, 1}, two{prim_conv_general_division, 2};
    for (const division& d : {shift1, two}) {
        // 5 / 2 and 7 / 2 are ties: half to even gives 2 and 4, and -5 / 2 gives -2. Half away
        // gives 3 and -3, and toward zero gives 2 and -2.
        EXPECT_EQ(s16_one(5, d, prim_round_near), 2);
        EXPECT_EQ(s16_one(7, d, prim_round_near), 4);
        EXPECT_EQ(s16_one(-5, d, prim_round_near), -2);
        EXPECT_EQ(s16_one(5, d, prim_round_half_away), 3);
        EXPECT_EQ(s16_one(-5, d, prim_round_half_away), -3);
        EXPECT_EQ(s16_one(5, d, prim_round_zero), 2);
        EXPECT_EQ(s16_one(-5, d, prim_round_zero), -2);
        // The flag changes nothing on this path.
        EXPECT_EQ(s16_one(5, d, prim_round_near | prim_round_flag), 2);
    }
    // Truncation, not floor: -3 / 2 = -1.5 gives -1.
    EXPECT_EQ(s16_one(-3, shift1, prim_round_zero), -1);
}

TEST(conv_itaps, s16_tap_sum_chooses_the_path)
{
    // Mode 0, shift 1: the scalar path truncates -3 / 2 to -1, the vector
    // path's shift rounds it to even, -2. The first tap meets the lone
    // non-zero sample of the window of output pixel 5.
    auto first = [](std::vector<int16_t> kernel, int w, int32_t flag) {
        // A 3 x 1 kernel over one source row in which only sample 5 is set. Output 5 reads source
        // columns 5 to 7, so only the first tap meets the non-zero sample.
        band<int16_t> b{1, w, 1, 3, 1, kernel, {}, {}, {}};
        b.src.assign(size_t(b.src_row()), 0);
        b.src[5] = 1;
        EXPECT_EQ(b.build(prim_conv_shift_division, 1, prim_round_zero), prim_status_ok);
        // The flag is written after building to force it on or off.
        b.rec.spec->vector_path = flag;
        b.go();
        return b.out(5, 0, 0);
    };
    EXPECT_EQ(first({-3, 32767, 32764}, 16, 1), -2); // tap sum 65534
    EXPECT_EQ(first({-3, 32767, 32765}, 16, 1), -1); // 65535
    EXPECT_EQ(first({-3, 32767, 32764}, 15, 1), -1); // narrow
    EXPECT_EQ(first({-3, 32767, 32764}, 16, 0), -1); // flag off
}

TEST(conv_itaps, s16_saturates_on_both_paths)
{
    for (int w : {8, 24}) {
        // 3 x 3 taps of 4, with two output rows over four source rows, the last of them -30000.
        // Output row 0 sums 9 x 4 x 30000 = 1080000, which the shift of 2 turns into 270000 and
        // saturation into 32767.
        band<int16_t> b{1, w, 2, 3, 3, {}, {}, {}, {}};
        b.kernel.assign(9, 4);
        b.src.assign(size_t(b.src_row()) * 4, 30000);
        for (size_t i = 0; i < size_t(b.src_row()); ++i)
            b.src[b.src.size() - 1 - i] = -30000;
        ASSERT_EQ(b.build(prim_conv_shift_division, 2, prim_round_near), prim_status_ok);
        b.go();
        EXPECT_EQ(b.out(0, 0, 0), 32767) << w;
        // Negated taps give -270000 and hence -32768. The record holds its own copy of the taps,
        // so it is rebuilt.
        b.kernel.assign(9, -4);
        ASSERT_EQ(b.build(prim_conv_shift_division, 2, prim_round_near), prim_status_ok);
        b.go();
        EXPECT_EQ(b.out(0, 0, 0), -32768) << w;
        // matches then checks both rows, and the second row's windows include the -30000 row.
        EXPECT_TRUE(matches(b)) << w;
    }
}

// ---- the builder ----

TEST(conv_itaps, builder_record)
{
    record r;
    const std::vector<int16_t> k = {1, 2, 3, 4, 5, 6}; // 3 x 2
    ASSERT_EQ(
        r.build(k, {3, 2}, prim_conv_shift_division, 3, prim_type_u8, 3, prim_round_near | prim_round_flag, {20, 10}),
        prim_status_ok);
    const prim_conv_spec* s = r.spec;
    EXPECT_EQ(s->kind, 3);
    EXPECT_EQ(s->kernel_width, 3);
    EXPECT_EQ(s->kernel_height, 2);
    EXPECT_EQ(s->divisor_kind, prim_conv_shift_division);
    EXPECT_EQ(s->shift, 3);
    // For shift 3, half_step is 2^(3-1) = 4 and negative_bias is 2^3 - 1 = 7, and both scale and
    // factor are 1/8.
    EXPECT_EQ(s->half_step, 4);
    EXPECT_EQ(s->negative_bias, 7);
    EXPECT_EQ(s->scale, 0.125f);
    EXPECT_EQ(s->factor, 0.125f);
    EXPECT_EQ(s->int_divisor, 8);
    EXPECT_EQ(s->double_divisor, 8.0);
    EXPECT_EQ(s->float_divisor, 8.0f);
    EXPECT_EQ(s->round_mode, prim_round_near | prim_round_flag);
    EXPECT_EQ(s->output_offset, 0);
    EXPECT_EQ(s->sum_bias, 0.0f);
    EXPECT_EQ(s->vector_path, 1);
    EXPECT_EQ(s->channels, 3);
    // The integer taps are stored in reverse order.
    EXPECT_EQ((std::vector<int16_t>(s->int_taps, s->int_taps + 6)), (std::vector<int16_t>{6, 5, 4, 3, 2, 1}));
    // Pair-tap row r: kernel row r in the caller's order, in pairs, each pair
    // four times, an odd last one with 0.
    ASSERT_EQ(reinterpret_cast<uintptr_t>(s->pair_taps) % 16, 0u);
    const int16_t want[2][16] = {{1, 2, 1, 2, 1, 2, 1, 2, 3, 0, 3, 0, 3, 0, 3, 0},
                                 {4, 5, 4, 5, 4, 5, 4, 5, 6, 0, 6, 0, 6, 0, 6, 0}};
    EXPECT_EQ(std::memcmp(s->pair_taps, want, sizeof want), 0);

    ASSERT_EQ(r.build(k, {3, 2}, prim_conv_general_division, 6, prim_type_s16, 1, prim_round_zero, {20, 10}),
              prim_status_ok);
    EXPECT_EQ(r.spec->kind, 4);
    EXPECT_EQ(r.spec->shift, 0);
    // A general divisor of 6 stores its reciprocal as scale and 6 itself as factor, whereas a
    // shift stores 1/8 in both.
    EXPECT_EQ(r.spec->scale, float(1.0 / 6.0));
    EXPECT_EQ(r.spec->factor, 6.0f);
    EXPECT_EQ(r.spec->int_divisor, 6);
    EXPECT_EQ(r.spec->double_divisor, 6.0);

    // A shift the 16-bit vector path could not round within 32 bits keeps
    // the exact path.
    ASSERT_EQ(r.build(k, {3, 2}, prim_conv_shift_division, 17, prim_type_s16, 1, prim_round_zero, {20, 10}),
              prim_status_ok);
    EXPECT_EQ(r.spec->vector_path, 0);
}

TEST(conv_itaps, builder_kernel_inside_the_block)
{
    record a, b;
    const std::vector<int16_t> k = {1, -2, 3, -4, 5, -6, 7, -8, 9, 10, 11, 12}; // 4 x 3
    ASSERT_EQ(a.build(k, {4, 3}, prim_conv_no_division, 0, prim_type_u8, 1, prim_round_near, {30, 30}), prim_status_ok);
    ASSERT_EQ(b.build(k, {4, 3}, prim_conv_no_division, 0, prim_type_u8, 1, prim_round_near, {30, 30}), prim_status_ok);
    // The kernel is copied into b's own int_taps and b is rebuilt from there, so the builder reads
    // and writes the same memory. The result is compared with a.
    std::memcpy(b.spec->int_taps, k.data(), k.size() * 2);
    ASSERT_EQ(prim_conv_init_itaps(b.spec->int_taps, {4, 3}, prim_conv_no_division, 0, prim_type_u8, 1, prim_round_near,
                                   b.block.data()),
              prim_status_ok);
    EXPECT_EQ(std::memcmp(a.spec->int_taps, b.spec->int_taps, k.size() * 2), 0);
    // Three rows of 16 int16 values, 32 bytes each.
    EXPECT_EQ(std::memcmp(a.spec->pair_taps, b.spec->pair_taps, 3 * 2 * 16), 0);
}

TEST(conv_itaps, builder_refusals_leave_the_block_untouched)
{
    const std::vector<int16_t> k(9, 1);
    // 130 taps of 32767 sum above the 8-bit limit; 128 of them and one more
    // tap reach it exactly.
    std::vector<int16_t> over(130, 32767), limit(129, 32767);
    // 128 x 32767 = 4194176, and the last tap makes up the rest of prim_conv_itaps_max_tap_sum_u8.
    limit[128] = int16_t(prim_conv_itaps_max_tap_sum_u8 - 128 * 32767);
    struct refusal {
        const char* what;
        const int16_t* kernel;
        prim_size size;
        int32_t kind, divisor, type, c, mode;
        bool null_spec;
        prim_status want;
    };
    // Each case gets a block filled with 0xAB, which must come back unchanged along with the
    // expected status.
    const refusal cases[] = {
        {"null kernel", nullptr, {3, 3}, 0, 0, prim_type_u8, 1, 0, false, prim_status_null_pointer},
        {"null record", k.data(), {3, 3}, 0, 0, prim_type_u8, 1, 0, true, prim_status_null_pointer},
        {"width 0", k.data(), {0, 3}, 0, 0, prim_type_u8, 1, 0, false, prim_status_bad_size},
        {"height -1", k.data(), {3, -1}, 0, 0, prim_type_u8, 1, 0, false, prim_status_bad_size},
        {"16-bit unsigned", k.data(), {3, 3}, 0, 0, prim_type_u16, 1, 0, false, prim_status_bad_data_type},
        {"float", k.data(), {3, 3}, 0, 0, prim_type_f32, 1, 0, false, prim_status_bad_data_type},
        {"two channels", k.data(), {3, 3}, 0, 0, prim_type_u8, 2, 0, false, prim_status_channel_error},
        {"16-bit three channels", k.data(), {3, 3}, 0, 0, prim_type_s16, 3, 0, false, prim_status_channel_error},
        {"mode 3", k.data(), {3, 3}, 0, 0, prim_type_u8, 1, 3, false, prim_status_bad_rounding_mode},
        {"mode 0x20", k.data(), {3, 3}, 0, 0, prim_type_u8, 1, 0x20, false, prim_status_bad_rounding_mode},
        {"divisor form 3", k.data(), {3, 3}, 3, 4, prim_type_u8, 1, 0, false, prim_status_bad_arg},
        {"divisor 0", k.data(), {3, 3}, 2, 0, prim_type_u8, 1, 0, false, prim_status_bad_arg},
        {"divisor 0, 16-bit", k.data(), {3, 3}, 2, 0, prim_type_s16, 1, 0, false, prim_status_bad_arg},
        {"divisor -4", k.data(), {3, 3}, 2, -4, prim_type_u8, 1, 0, false, prim_status_bad_arg},
        {"divisor 2^24 + 1", k.data(), {3, 3}, 2, (1 << 24) + 1, prim_type_s16, 1, 0, false, prim_status_bad_arg},
        {"shift 0", k.data(), {3, 3}, 1, 0, prim_type_u8, 1, 0, false, prim_status_bad_shift},
        {"shift 31", k.data(), {3, 3}, 1, 31, prim_type_s16, 1, 0, false, prim_status_bad_shift},
        {"shift -1", k.data(), {3, 3}, 1, -1, prim_type_u8, 1, 0, false, prim_status_bad_shift},
        {"8-bit tap sum", over.data(), {13, 10}, 0, 0, prim_type_u8, 4, 0, false, prim_status_bad_range},
    };
    for (const refusal& c : cases) {
        std::vector<uint8_t> block(8192, 0xAB);
        const prim_status st = prim_conv_init_itaps(c.kernel, c.size, c.kind, c.divisor, c.type, c.c, c.mode,
                                                    c.null_spec ? nullptr : block.data());
        EXPECT_EQ(st, c.want) << c.what;
        EXPECT_EQ(block, std::vector<uint8_t>(8192, 0xAB)) << c.what;
    }
    std::vector<uint8_t> block(8192);
    // Accepted edge cases: a tap sum exactly at the limit with a general divisor of 2^24, one
    // below the refused 2^24 + 1.
    EXPECT_EQ(prim_conv_init_itaps(limit.data(), {129, 1}, 2, 1 << 24, prim_type_u8, 1,
                                   prim_round_near | prim_round_flag, block.data()),
              prim_status_ok);
    // An 8-bit record with shift 30 and mode 2 is accepted, where shift 31 is refused.
    EXPECT_EQ(prim_conv_init_itaps(k.data(), {3, 3}, 1, 30, prim_type_u8, 1, 2, block.data()), prim_status_ok);
    // Sixteen-bit data takes any tap sum: large ones are summed exactly.
    EXPECT_EQ(prim_conv_init_itaps(over.data(), {13, 10}, 0, 0, prim_type_s16, 1, 0, block.data()), prim_status_ok);
}

// A 16-bit kernel whose sums leave 32 bits still gives exact results.
TEST(conv_itaps, s16_large_taps_exact)
{
    // 5 x 3 taps of 32767 with one -32768, over samples of 32767 with every third sample -32768. A
    // window reaches about 15 x 2^30 in magnitude, beyond 32 bits, and the tap sum rules out the
    // vector path.
    band<int16_t> b{1, 20, 2, 5, 3, {}, {}, {}, {}};
    b.kernel.assign(15, 32767);
    b.kernel[3] = -32768;
    b.src.assign(size_t(b.src_row()) * 4, 32767);
    for (size_t i = 0; i < b.src.size(); i += 3)
        b.src[i] = -32768;
    // Dividing by 2^30 or 2^24 brings these sums to at most about 15 and 960, so the checks
    // compare real quotients rather than saturated values.
    ASSERT_EQ(b.build(prim_conv_shift_division, 30, prim_round_half_away), prim_status_ok);
    b.go();
    EXPECT_TRUE(matches(b));
    ASSERT_EQ(b.build(prim_conv_general_division, 1 << 24, prim_round_near), prim_status_ok);
    b.go();
    EXPECT_TRUE(matches(b));
}

// ---- through the generic driver ----

// Whole images through the driver's integer-tap entries with a replicated
// border: every rectangle it cuts (narrow or wide, so every path) gives the
// exact sum rounded to nearest even, with divisions all paths round alike.
template <typename T>
void whole_images(int c)
{
    random_floats rng(31 + c);
    const prim_size kernels[] = {{3, 3}, {1, 5}, {5, 1}, {4, 2}, {2, 3}, {7, 4}};
    const prim_size images[] = {{2, 2}, {5, 4}, {20, 7}, {41, 9}};
    const division ways[] = {
        {prim_conv_no_division, 0}, {prim_conv_shift_division, 2}, {prim_conv_general_division, 4}};
    for (prim_size k : kernels)
        for (prim_size im : images)
            for (const division& d : ways) {
                std::vector<int16_t> kernel(size_t(k.width) * k.height);
                for (int16_t& t : kernel)
                    t = int16_t(int(rng.next() % 41) - 12);
                // Row length in samples. Source and destination share this stride.
                const int64_t row = int64_t{c} * im.width;
                std::vector<T> src(size_t(row * im.height)), dst(src.size(), T(0x5A));
                for (T& v : src)
                    v = std::is_same_v<T, uint8_t> ? T(rng.next()) : T(int(rng.next() % 4001) - 2000);
                record rec;
                ASSERT_EQ(rec.build(kernel, k, d.kind, d.divisor, type_of<T>(), c, prim_round_near, im),
                          prim_status_ok);
                const T zero = 0;
                // The driver takes the whole image with replicated borders, the record, and a work
                // area sized by driver_work, and returns 0 on success.
                ASSERT_EQ(prim_conv_driver(src.data(), int32_t(row * sizeof(T)), dst.data(), int32_t(row * sizeof(T)),
                                           im, k, prim_border_replicate, &zero, rec.spec, rec.work_block.data(),
                                           conv_testing::driver_work(rec.work_block.data(), k.width, k.height, im.width,
                                                                     im.height, int64_t{c} * int64_t{sizeof(T)}),
                                           type_of<T>(), c, 0),
                          0);
                // Both divisor forms here divide by 4, so one expectation covers them.
                const int64_t divisor = d.kind == prim_conv_shift_division     ? 4
                                        : d.kind == prim_conv_general_division ? 4
                                                                               : 1;
                const int ax = (k.width - 1) / 2, ay = (k.height - 1) / 2;
                for (int y = 0; y < im.height; ++y)
                    for (int x = 0; x < im.width; ++x)
                        for (int ch = 0; ch < c; ++ch) {
                            int64_t s = 0;
                            for (int j = 0; j < k.height; ++j)
                                for (int i = 0; i < k.width; ++i) {
                                    // With replicated borders, coordinates outside the image clamp
                                    // to the nearest edge: x + i - ax = -1 reads column 0.
                                    const int sy = std::clamp(y + j - ay, 0, im.height - 1);
                                    const int sx = std::clamp(x + i - ax, 0, im.width - 1);
                                    s += int64_t{kernel[size_t(j) * k.width + i]} *
                                         int64_t{src[size_t(sy * row + sx * c + ch)]};
                                }
                            // Every path is expected to round to nearest even here: sums of 6 and
                            // 10 divided by 4 both give 2. Negative 8-bit results saturate to 0.
                            ASSERT_EQ(int64_t{dst[size_t(y * row + x * c + ch)]},
                                      clamp_to<T>(divided(s, divisor, rule::half_even)))
                                << "c " << c << " kernel " << k.width << "x" << k.height << " image " << im.width << "x"
                                << im.height << " at " << x << "," << y << " division " << d.kind;
                        }
            }
}

TEST(conv_itaps, whole_images_through_the_driver)
{
    // 8-bit images with one, three and four channels, and 16-bit images with one channel.
    whole_images<uint8_t>(1);
    whole_images<uint8_t>(3);
    whole_images<uint8_t>(4);
    whole_images<int16_t>(1);
}

} // namespace
