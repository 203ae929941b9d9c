/*
 * Builds border copies: each one places a source image at (top, left) of a larger destination and
 * fills the rest with a constant pixel, the nearest edge pixel or a mirror of the source. All
 * forms share check_copy, which fixes the order of the status codes. They also share
 * same_pointer_case, which decides whether a call with one pointer for both images runs in place,
 * copies normally or is refused. Replicate and mirror rows come from build_mapped, which maps each
 * destination row and border column back to a source index through clamp_index or
 * prim_mirror_index; constant rows come from fill_pixels. Templates take the pixel size P in
 * bytes, and the exported functions only choose P and pass on the fill.
 */
#include "primitives/image/prim_image_border.h"

#include <algorithm>
#include <cstring>

#include "primitives/image/prim_image_moves.h"

using namespace prim_image_detail;

// Folds p into one period of 2n − 2 and reflects the upper part back. Example with n = 4, period
// 6: p = −1 gives q = 5, returned as 1; p = 4 gives 2; p = 7 gives q = 1. An extent of 0 or 1
// always maps to 0, which also avoids a period of 0.
int64_t prim_mirror_index(int64_t p, int64_t n)
{
    if (n <= 1)
        return 0;
    const int64_t period = 2 * n - 2;
    int64_t q = p % period;
    // C++ % keeps the sign of p, so a negative position is moved into 0 to period − 1 here.
    if (q < 0)
        q += period;
    return q < n ? q : period - q;
}

namespace {

// Sizes and offsets widened to 64 bits, so products such as r × step and sums such as left + src_w
// are formed without 32-bit overflow.
struct geometry {
    int64_t src_w, src_h, dst_w, dst_h, top, left;
};

// The checks shared by every copy form, in order: prim_status_null_pointer,
// prim_status_bad_step, prim_status_bad_size, else prim_status_ok.
prim_status check_copy(const void* src, int32_t src_step, prim_size ss, const void* dst, int32_t dst_step, prim_size ds,
                       int32_t top, int32_t left)
{
    if (!src || !dst)
        return prim_status_null_pointer;
    if (src_step < 1 || dst_step < 1)
        return prim_status_bad_step;
    // The fit test adds in 64 bits. A destination 10 wide with left = 3 and a source 8 wide fails,
    // since 3 + 8 = 11 > 10.
    if (ss.width < 1 || ss.height < 1 || ds.width < 1 || ds.height < 1 || top < 0 || left < 0 ||
        int64_t{ds.width} < int64_t{left} + ss.width || int64_t{ds.height} < int64_t{top} + ss.height)
        return prim_status_bad_size;
    return prim_status_ok;
}

prim_status check_inplace(const void* img, int32_t step, prim_size ss, prim_size ds, int32_t top, int32_t left)
{
    // The image serves as both pointers with one step, so the in-place forms pass the same checks
    // and report the same codes.
    return check_copy(img, step, ss, img, step, ds, top, left);
}

// Writes count copies of one P-byte pixel, doubling the written run.
template <int P>
void fill_pixels(unsigned char* d, const unsigned char* pixel, int64_t count)
{
    // A count of 0, as for an empty left or right border, writes nothing.
    if (count <= 0)
        return;
    std::memcpy(d, pixel, P);
    // Each round copies the already written prefix onto the next run, at most doubling it: for
    // count 5 the runs are 1, 1, 2 and 1. A copied range never overlaps its source, because n
    // never exceeds done.
    int64_t done = 1;
    while (done < count) {
        const int64_t n = std::min(done, count - done);
        std::memcpy(d + done * P, d, static_cast<size_t>(n * P));
        done += n;
    }
}

// Builds every destination row from the source row `map` picks for it: the
// border columns from the source columns `map` picks, the middle by one
// copy (left out on the source's own rows in place, where the source is).
template <int P, typename Map>
void build_mapped(const unsigned char* src, int64_t src_step, unsigned char* dst, int64_t dst_step, const geometry& g,
                  bool in_place, Map map)
{
    // Number of border columns to the right of the source.
    const int64_t right = g.dst_w - g.left - g.src_w;
    for (int64_t r = 0; r < g.dst_h; ++r) {
        // The row index is relative to the source, so rows above it give negative positions and
        // rows below give positions from src_h up; map folds both into the source.
        const unsigned char* s = src + map(r - g.top, g.src_h) * src_step;
        unsigned char* d = dst + r * dst_step;
        // Border columns read the mapped columns of the source row. In place every read falls
        // within the source pixels, which are never written, so the order of the rows does not
        // matter.
        for (int64_t x = 0; x < g.left; ++x)
            std::memcpy(d + x * P, s + map(x - g.left, g.src_w) * P, P);
        const bool source_row = r >= g.top && r < g.top + g.src_h;
        // In place, the source rows already hold their middle, so only the rows outside the source
        // get it copied.
        if (!(in_place && source_row))
            std::memcpy(d + g.left * P, s, static_cast<size_t>(g.src_w * P));
        // The right border starts just past the source's last column.
        unsigned char* rb = d + (g.left + g.src_w) * P;
        // Positions start at src_w; with mirroring and src_w = 4, the first right column takes
        // source column 2.
        for (int64_t x = 0; x < right; ++x)
            std::memcpy(rb + x * P, s + map(g.src_w + x, g.src_w) * P, P);
    }
}

geometry geometry_of(prim_size ss, prim_size ds, int32_t top, int32_t left)
{
    return {ss.width, ss.height, ds.width, ds.height, top, left};
}

// The same-pointer rule of the copy forms: 1 run in place, 0 copy, or the
// overlap status.
enum class same_pointer { no, in_place, refused };

same_pointer same_pointer_case(const void* src, int32_t src_step, const void* dst, int32_t dst_step, int32_t top,
                               int32_t left)
{
    // A null src is classed as no here, which leaves its report to check_copy.
    if (src != dst || !src)
        return same_pointer::no;
    // The source and destination pictures coincide only with no offset and equal steps; this is
    // the one overlap these copies can run.
    return top == 0 && left == 0 && src_step == dst_step ? same_pointer::in_place : same_pointer::refused;
}

// ---- constant borders ----

template <int P>
prim_status const_border(const void* src, int32_t src_step, prim_size ss, void* dst, int32_t dst_step, prim_size ds,
                         int32_t top, int32_t left, const void* value)
{
    // The shared checks come before the value test, so a null value is reported only when the
    // other arguments are valid.
    if (const prim_status st = check_copy(src, src_step, ss, dst, dst_step, ds, top, left))
        return st;
    if (!value)
        return prim_status_null_pointer;
    const same_pointer same = same_pointer_case(src, src_step, dst, dst_step, top, left);
    // The refusal comes only after every other check has passed.
    if (same == same_pointer::refused)
        return prim_status_overlap;
    unsigned char pixel[P];
    // The fill is copied once into a local P-byte pixel, which fill_pixels then repeats.
    std::memcpy(pixel, value, P);
    const geometry g = geometry_of(ss, ds, top, left);
    const int64_t right = g.dst_w - g.left - g.src_w;
    for (int64_t r = 0; r < g.dst_h; ++r) {
        unsigned char* d = at(dst, r * dst_step);
        // Rows above and below the source are filled across the whole width.
        if (r < g.top || r >= g.top + g.src_h) {
            fill_pixels<P>(d, pixel, g.dst_w);
            continue;
        }
        fill_pixels<P>(d, pixel, g.left);
        // In place, the source already occupies the middle, so only its two sides are filled.
        if (same == same_pointer::no)
            std::memcpy(d + g.left * P, at(src, (r - g.top) * src_step), static_cast<size_t>(g.src_w * P));
        fill_pixels<P>(d + (g.left + g.src_w) * P, pixel, right);
    }
    return prim_status_ok;
}

// ---- replicated borders ----

int64_t clamp_index(int64_t p, int64_t n)
{
    // Replication: positions before the start take index 0 and those past the end take n − 1; for
    // n = 5, −2 gives 0 and 7 gives 4.
    return std::clamp<int64_t>(p, 0, n - 1);
}

// ---- mirrored borders ----

template <int P>
prim_status mirror_border_inplace(void* img, int32_t step, prim_size ss, prim_size ds, int32_t top, int32_t left)
{
    if (const prim_status st = check_inplace(img, step, ss, ds, top, left))
        return st;
    // The buffer origin lies top rows and left pixels before the image pointer, computed in 64
    // bits; with top = 2, step = 100, left = 3 and P = 4 it is 212 bytes back.
    unsigned char* base = at(img, -(int64_t{top} * step + int64_t{left} * P));
    // in_place = true leaves the middle of the source rows untouched.
    build_mapped<P>(static_cast<const unsigned char*>(img), step, base, step, geometry_of(ss, ds, top, left), true,
                    prim_mirror_index);
    return prim_status_ok;
}

template <int P>
prim_status mirror_border(const void* src, int32_t src_step, prim_size ss, void* dst, int32_t dst_step, prim_size ds,
                          int32_t top, int32_t left)
{
    // The in-place case is decided first and goes through check_inplace, so it never reaches the
    // overlap refusal.
    const same_pointer same = same_pointer_case(src, src_step, dst, dst_step, top, left);
    if (same == same_pointer::in_place)
        return mirror_border_inplace<P>(dst, dst_step, ss, ds, top, left);
    if (const prim_status st = check_copy(src, src_step, ss, dst, dst_step, ds, top, left))
        return st;
    // The same pointer with an offset or unequal steps would read pixels already overwritten; the
    // call is refused only after check_copy has passed.
    if (same == same_pointer::refused)
        return prim_status_overlap;
    build_mapped<P>(static_cast<const unsigned char*>(src), src_step, static_cast<unsigned char*>(dst), dst_step,
                    geometry_of(ss, ds, top, left), false, prim_mirror_index);
    return prim_status_ok;
}

} // namespace

extern "C" {

prim_status prim_copy_const_border_u8(PRIM_BORDER_ARGS, int32_t value)
{
    // Only the low 8 bits are kept: 300 fills with 44.
    const uint8_t v = static_cast<uint8_t>(value);
    return const_border<1>(src, src_step, src_size, dst, dst_step, dst_size, top, left, &v);
}
// Value pointers are passed on unread; const_border reports a null one after its other checks.
prim_status prim_copy_const_border_c3_u8(PRIM_BORDER_ARGS, const uint8_t* value)
{
    return const_border<3>(src, src_step, src_size, dst, dst_step, dst_size, top, left, value);
}
prim_status prim_copy_const_border_c4_u8(PRIM_BORDER_ARGS, const uint8_t* value)
{
    return const_border<4>(src, src_step, src_size, dst, dst_step, dst_size, top, left, value);
}
prim_status prim_copy_const_border_16(PRIM_BORDER_ARGS, int32_t value)
{
    // Only the low 16 bits are kept: 70000 fills with 4464.
    const uint16_t v = static_cast<uint16_t>(value);
    return const_border<2>(src, src_step, src_size, dst, dst_step, dst_size, top, left, &v);
}
prim_status prim_copy_const_border_c3_16(PRIM_BORDER_ARGS, const uint16_t* value)
{
    return const_border<6>(src, src_step, src_size, dst, dst_step, dst_size, top, left, value);
}
prim_status prim_copy_const_border_c4_16(PRIM_BORDER_ARGS, const uint16_t* value)
{
    return const_border<8>(src, src_step, src_size, dst, dst_step, dst_size, top, left, value);
}
prim_status prim_copy_const_border_32(PRIM_BORDER_ARGS, uint32_t value)
{
    // The four bytes of the parameter itself are the fill pixel.
    return const_border<4>(src, src_step, src_size, dst, dst_step, dst_size, top, left, &value);
}
prim_status prim_copy_const_border_c3_32(PRIM_BORDER_ARGS, const uint32_t* value)
{
    // Three 32-bit channels make a 12-byte pixel; the four-channel form below uses 16 bytes.
    return const_border<12>(src, src_step, src_size, dst, dst_step, dst_size, top, left, value);
}
prim_status prim_copy_const_border_c4_32(PRIM_BORDER_ARGS, const uint32_t* value)
{
    return const_border<16>(src, src_step, src_size, dst, dst_step, dst_size, top, left, value);
}
prim_status prim_copy_const_border_f32(PRIM_BORDER_ARGS, float value)
{
    uint32_t bits;
    // The float's bits pass unchanged, so −0.0 and NaN payloads are kept in the fill.
    std::memcpy(&bits, &value, 4);
    return prim_copy_const_border_32(src, src_step, src_size, dst, dst_step, dst_size, top, left, bits);
}
prim_status prim_copy_const_border_c3_f32(PRIM_BORDER_ARGS, const float* value)
{
    // Float pixels are moved as 12- and 16-byte patterns, like the 32-bit forms.
    return const_border<12>(src, src_step, src_size, dst, dst_step, dst_size, top, left, value);
}
prim_status prim_copy_const_border_c4_f32(PRIM_BORDER_ARGS, const float* value)
{
    return const_border<16>(src, src_step, src_size, dst, dst_step, dst_size, top, left, value);
}

void prim_copy_replicate_border_u8_kernel(const uint8_t* src, int32_t src_step, int32_t src_width, int32_t src_height,
                                          uint8_t* dst, int32_t dst_step, int32_t dst_width, int32_t dst_height,
                                          int32_t top, int32_t left)
{
    // No checks and no same-pointer handling happen here; the int32 sizes and offsets go straight
    // into the 64-bit geometry.
    build_mapped<1>(src, src_step, dst, dst_step, {src_width, src_height, dst_width, dst_height, top, left}, false,
                    clamp_index);
}

prim_status prim_copy_replicate_border_inplace_u8(PRIM_BORDER_INPLACE_ARGS)
{
    if (const prim_status st = check_inplace(img, step, src_size, dst_size, top, left))
        return st;
    // Pixels are 1 byte here, so left needs no scaling.
    unsigned char* base = at(img, -(int64_t{top} * step + left));
    build_mapped<1>(static_cast<const unsigned char*>(img), step, base, step,
                    geometry_of(src_size, dst_size, top, left), true, clamp_index);
    return prim_status_ok;
}

// The same pointer as source and destination is the image already inside
// its bordered buffer, as for every other replicate form: only the border is
// written, the source step is not used.
prim_status prim_copy_replicate_border_u8(PRIM_BORDER_ARGS)
{
    // Two equal null pointers also take this path and get prim_status_null_pointer from the
    // in-place checks.
    if (src == dst)
        return prim_copy_replicate_border_inplace_u8(dst, dst_step, src_size, dst_size, top, left);
    if (const prim_status st = check_copy(src, src_step, src_size, dst, dst_step, dst_size, top, left))
        return st;
    // Reached only for distinct pointers that passed check_copy, as the unchecked kernel requires.
    prim_copy_replicate_border_u8_kernel(static_cast<const uint8_t*>(src), src_step, src_size.width, src_size.height,
                                         static_cast<uint8_t*>(dst), dst_step, dst_size.width, dst_size.height, top,
                                         left);
    return prim_status_ok;
}

// Defines both the copy and the in-place mirror entry of one suffix for P-byte pixels.
#define PRIM_MIRROR_BORDER_DEFINE(suffix, P)                                                                           \
    prim_status prim_copy_mirror_border_##suffix(PRIM_BORDER_ARGS)                                                     \
    {                                                                                                                  \
        return mirror_border<P>(src, src_step, src_size, dst, dst_step, dst_size, top, left);                          \
    }                                                                                                                  \
    prim_status prim_copy_mirror_border_inplace_##suffix(PRIM_BORDER_INPLACE_ARGS)                                     \
    {                                                                                                                  \
        return mirror_border_inplace<P>(img, step, src_size, dst_size, top, left);                                     \
    }
// P is the pixel size in bytes: the channel count times 1, 2 or 4.
PRIM_MIRROR_BORDER_DEFINE(u8, 1)
PRIM_MIRROR_BORDER_DEFINE(c3_u8, 3)
PRIM_MIRROR_BORDER_DEFINE(c4_u8, 4)
PRIM_MIRROR_BORDER_DEFINE(16, 2)
PRIM_MIRROR_BORDER_DEFINE(c3_16, 6)
PRIM_MIRROR_BORDER_DEFINE(c4_16, 8)
PRIM_MIRROR_BORDER_DEFINE(32, 4)
PRIM_MIRROR_BORDER_DEFINE(c3_32, 12)
PRIM_MIRROR_BORDER_DEFINE(c4_32, 16)
#undef PRIM_MIRROR_BORDER_DEFINE

#define PRIM_SECOND_ENTRY(name, target)                                                                                \
    prim_status name(PRIM_BORDER_ARGS)                                                                                 \
    {                                                                                                                  \
        return target(src, src_step, src_size, dst, dst_step, dst_size, top, left);                                    \
    }
PRIM_SECOND_ENTRY(prim_copy_mirror_border_16_alt, prim_copy_mirror_border_16)
PRIM_SECOND_ENTRY(prim_copy_mirror_border_c3_16_alt, prim_copy_mirror_border_c3_16)
PRIM_SECOND_ENTRY(prim_copy_mirror_border_c4_16_alt, prim_copy_mirror_border_c4_16)
PRIM_SECOND_ENTRY(prim_copy_mirror_border_f32, prim_copy_mirror_border_32)
PRIM_SECOND_ENTRY(prim_copy_mirror_border_c3_f32, prim_copy_mirror_border_c3_32)
PRIM_SECOND_ENTRY(prim_copy_mirror_border_c4_f32, prim_copy_mirror_border_c4_32)
#undef PRIM_SECOND_ENTRY

} // extern "C"
