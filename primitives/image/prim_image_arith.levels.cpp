/*
 * Implements the float image arithmetic entries as plain row and element loops. Each entry checks
 * its pointers, then the size and, for composition, the mode. It then walks rows with row_of and
 * moves single elements with load_sample and store_sample. The two-image sums share combine, which
 * takes the per-element operation as a lambda. Composition builds one alpha_terms per call and
 * calls that mode's compose_image from a twelve-entry table built at compile time, so the mode is
 * chosen once and not per element. The in-place composition reuses the separate-destination entry,
 * and every entry is then registered with PRIM_DISPATCHED.
 */
#include "primitives/image/prim_image_arith.h"

#include <array>
#include <utility>

#include "primitives/dispatch/prim_levels.h"
#include "primitives/image/prim_plane_view.h"

PRIM_LEVEL_BEGIN

// Rows are computed one element at a time in increasing order, each element's
// sources read just before its result is stored. That order is exact for
// equal rows (in place), for disjoint rows and for rows that overlap at an
// offset, so no overlap test is needed to choose a row plan.

namespace {

using kv::load_sample;
using kv::row_of;
using kv::store_sample;

// The per-element rule of one mode. Products named "in single" are rounded to
// float before they are widened; 1 - a is formed in double from the float.
struct alpha_terms {
    float a1, a2, p; // p = a1 * a2 in single
    // Complements of the alphas, taken once per call; every mode that scales by 1 - a multiplies
    // by these in double and rounds to float only at the end.
    double one_a1, one_a2;
};

// Returns one output element for the mode from s1 (first image) and s2 (second). Example for mode
// 0 with s1 = 0.5, a1 = 0.5, s2 = 1, a2 = 1: t1 = 0.25, t2 = 1, one_a1 = 0.5, so the result is
// 0.25 + 1 × 0.5 = 0.75.
template <int mode>
inline float compose(float s1, float s2, const alpha_terms& t)
{
    // Over: s1·a1 + s2·a2·(1 − a1); the two products are float, the sum is formed in double and
    // rounded once.
    if constexpr (mode == 0) {
        const float t1 = s1 * t.a1, t2 = s2 * t.a2;
        return static_cast<float>(double{t1} + double{t2} * t.one_a1);
    } else if constexpr (mode == 1) {
        // In: s1·a1·a2 using the already rounded p; s2 plays no part.
        return s1 * t.p;
    } else if constexpr (mode == 2) {
        // Out: s1·a1·(1 − a2), again without s2.
        const float t1 = s1 * t.a1;
        return static_cast<float>(double{t1} * t.one_a2);
    } else if constexpr (mode == 3) {
        // Atop: s1·a1·a2 + s2·a2·(1 − a1).
        const float t1 = s1 * t.p, t2 = s2 * t.a2;
        return static_cast<float>(double{t1} + double{t2} * t.one_a1);
    } else if constexpr (mode == 4) {
        // Xor: each image's scaled element weighted by the other's complement, the two terms
        // summed in double.
        const float t1 = s1 * t.a1, t2 = s2 * t.a2;
        return static_cast<float>(double{t1} * t.one_a2 + double{t2} * t.one_a1);
    } else if constexpr (mode == 5) {
        // Plus: everything stays in float, with no double step.
        const float t1 = s1 * t.a1, t2 = s2 * t.a2;
        return t1 + t2;
    } else if constexpr (mode == 6) {
        // Modes 6 to 11 take elements that already carry their own alpha, so each source enters
        // without it; here over: s1 + s2·(1 − a1).
        return static_cast<float>(double{s1} + double{s2} * t.one_a1);
    } else if constexpr (mode == 7) {
        // Premultiplied in: s1·a2.
        return s1 * t.a2;
    } else if constexpr (mode == 8) {
        // Premultiplied out: s1·(1 − a2).
        return static_cast<float>(double{s1} * t.one_a2);
    } else if constexpr (mode == 9) {
        // Premultiplied atop: s1·a2 + s2·(1 − a1).
        const float t1 = s1 * t.a2;
        return static_cast<float>(double{t1} + double{s2} * t.one_a1);
    } else if constexpr (mode == 10) {
        // Premultiplied xor: s1·(1 − a2) + s2·(1 − a1).
        return static_cast<float>(double{s1} * t.one_a2 + double{s2} * t.one_a1);
    } else {
        // Mode 11, premultiplied plus, summed in float; only modes 0 to 11 are instantiated, so no
        // other value reaches this branch.
        return s1 + s2;
    }
}

// True for the modes whose formula uses s2. For the other modes compose_image never loads the
// second image, though the entry still requires its pointer to be non-null.
constexpr bool reads_second(int mode)
{
    return !(mode == 1 || mode == 2 || mode == 7 || mode == 8);
}

// Runs one mode over the whole image. reads_second is a constant for each instantiation, so modes
// 1, 2, 7 and 8 pass 0 in place of the second sample.
template <int mode>
void compose_image(const float* s1, int64_t s1_step, const float* s2, int64_t s2_step, float* d, int64_t d_step,
                   prim_size size, const alpha_terms& t)
{
    for (int64_t y = 0; y < size.height; ++y) {
        const float* a = row_of(s1, s1_step, y);
        const float* b = row_of(s2, s2_step, y);
        float* o = row_of(d, d_step, y);
        for (int64_t x = 0; x < size.width; ++x) {
            // The second sample is loaded before the same element is stored. In place, where src2
            // and dst are one row, each element is therefore combined with its old value.
            const float second = reads_second(mode) ? load_sample<float>(b, x) : 0.0f;
            store_sample(o, x, compose<mode>(load_sample<float>(a, x), second, t));
        }
    }
}

using compose_fn = void (*)(const float*, int64_t, const float*, int64_t, float*, int64_t, prim_size,
                            const alpha_terms&);

// Expands the mode pack so that entry i of the array is compose_image<i>.
template <int... modes>
constexpr auto make_compose_table(std::integer_sequence<int, modes...>)
{
    return std::array<compose_fn, sizeof...(modes)>{compose_image<modes>...};
}

// One entry per mode; prim_alpha_comp_const_f32 rejects modes outside 0 to 11 before indexing it.
constexpr auto compose_table = make_compose_table(std::make_integer_sequence<int, 12>{});

// A side of zero or below is refused rather than treated as an empty image.
bool bad_size(prim_size size)
{
    return size.width < 1 || size.height < 1;
}

} // namespace

// dst = op(src1, src2) element by element, after the checks of the
// two-image operations.
template <typename Op>
prim_status combine(const float* src1, int32_t src1_step, const float* src2, int32_t src2_step, float* dst,
                    int32_t dst_step, prim_size size, Op op)
{
    // Null pointers are reported before a bad size, so a null pointer with a zero width gives
    // prim_status_null_pointer.
    if (!src1 || !src2 || !dst)
        return prim_status_null_pointer;
    if (bad_size(size))
        return prim_status_bad_size;
    for (int64_t y = 0; y < size.height; ++y) {
        const float* a = row_of(src1, src1_step, y);
        const float* b = row_of(src2, src2_step, y);
        float* o = row_of(dst, dst_step, y);
        for (int64_t x = 0; x < size.width; ++x)
            store_sample(o, x, op(load_sample<float>(a, x), load_sample<float>(b, x)));
    }
    return prim_status_ok;
}

prim_status prim_add_f32(const float* src1, int32_t src1_step, const float* src2, int32_t src2_step, float* dst,
                         int32_t dst_step, prim_size size)
{
    return combine(src1, src1_step, src2, src2_step, dst, dst_step, size, [](float a, float b) { return a + b; });
}

prim_status prim_sub_f32(const float* src1, int32_t src1_step, const float* src2, int32_t src2_step, float* dst,
                         int32_t dst_step, prim_size size)
{
    // Second minus first: src1 = 3 and src2 = 5 give 2, not −2.
    return combine(src1, src1_step, src2, src2_step, dst, dst_step, size, [](float a, float b) { return b - a; });
}

// Equivalent to prim_add_f32 with srcdst as both the second source and the destination; each
// element is read before it is overwritten.
prim_status prim_add_inplace_f32(const float* src, int32_t src_step, float* srcdst, int32_t srcdst_step, prim_size size)
{
    if (!src || !srcdst)
        return prim_status_null_pointer;
    if (bad_size(size))
        return prim_status_bad_size;
    for (int64_t y = 0; y < size.height; ++y) {
        const float* a = row_of(src, src_step, y);
        float* o = row_of(srcdst, srcdst_step, y);
        for (int64_t x = 0; x < size.width; ++x)
            store_sample(o, x, load_sample<float>(o, x) + load_sample<float>(a, x));
    }
    return prim_status_ok;
}

// value is not checked, so NaN or infinity is added like any other number.
prim_status prim_add_const_inplace_f32(float value, float* srcdst, int32_t step, prim_size size)
{
    if (!srcdst)
        return prim_status_null_pointer;
    if (bad_size(size))
        return prim_status_bad_size;
    for (int64_t y = 0; y < size.height; ++y) {
        float* o = row_of(srcdst, step, y);
        for (int64_t x = 0; x < size.width; ++x)
            store_sample(o, x, load_sample<float>(o, x) + value);
    }
    return prim_status_ok;
}

// Checks run pointers, then size, then mode, so a null pointer with an invalid mode reports
// prim_status_null_pointer.
prim_status prim_alpha_comp_const_f32(const float* src1, int32_t src1_step, const float* src2, int32_t src2_step,
                                      float* dst, int32_t dst_step, prim_size size, float alpha1, float alpha2,
                                      int32_t mode)
{
    if (!src1 || !src2 || !dst)
        return prim_status_null_pointer;
    if (bad_size(size))
        return prim_status_bad_size;
    if (mode < 0 || mode > 11)
        return prim_status_bad_alpha_mode;
    // Example: alpha1 = 0.5 and alpha2 = 0.25 give p = 0.125, one_a1 = 0.5 and one_a2 = 0.75.
    const alpha_terms t{alpha1, alpha2, alpha1 * alpha2, 1.0 - double{alpha1}, 1.0 - double{alpha2}};
    // The mode's instantiation is picked here once; the element loop inside has no branch on mode.
    compose_table[static_cast<size_t>(mode)](src1, src1_step, src2, src2_step, dst, dst_step, size, t);
    return prim_status_ok;
}

prim_status prim_alpha_comp_const_inplace_f32(const float* src, int32_t src_step, float* srcdst, int32_t srcdst_step,
                                              prim_size size, float alpha1, float alpha2, int32_t mode)
{
    // src becomes the first image and srcdst both the second image and the destination. The
    // PRIM_LEVEL_NS qualification calls this level's own definition, which performs all the
    // checks.
    return PRIM_LEVEL_NS::prim_alpha_comp_const_f32(src, src_step, srcdst, srcdst_step, srcdst, srcdst_step, size,
                                                    alpha1, alpha2, mode);
}

// Each entry below goes to PRIM_DISPATCHED with its return type, its parameter list and the
// argument list that forwards them.
PRIM_LEVEL_END

PRIM_DISPATCHED(prim_status, prim_add_f32,
                (const float* src1, int32_t src1_step, const float* src2, int32_t src2_step, float* dst,
                 int32_t dst_step, prim_size size),
                (src1, src1_step, src2, src2_step, dst, dst_step, size))
PRIM_DISPATCHED(prim_status, prim_sub_f32,
                (const float* src1, int32_t src1_step, const float* src2, int32_t src2_step, float* dst,
                 int32_t dst_step, prim_size size),
                (src1, src1_step, src2, src2_step, dst, dst_step, size))
PRIM_DISPATCHED(prim_status, prim_add_inplace_f32,
                (const float* src, int32_t src_step, float* srcdst, int32_t srcdst_step, prim_size size),
                (src, src_step, srcdst, srcdst_step, size))
PRIM_DISPATCHED(prim_status, prim_add_const_inplace_f32, (float value, float* srcdst, int32_t step, prim_size size),
                (value, srcdst, step, size))
PRIM_DISPATCHED(prim_status, prim_alpha_comp_const_f32,
                (const float* src1, int32_t src1_step, const float* src2, int32_t src2_step, float* dst,
                 int32_t dst_step, prim_size size, float alpha1, float alpha2, int32_t mode),
                (src1, src1_step, src2, src2_step, dst, dst_step, size, alpha1, alpha2, mode))
PRIM_DISPATCHED(prim_status, prim_alpha_comp_const_inplace_f32,
                (const float* src, int32_t src_step, float* srcdst, int32_t srcdst_step, prim_size size, float alpha1,
                 float alpha2, int32_t mode),
                (src, src_step, srcdst, srcdst_step, size, alpha1, alpha2, mode))
