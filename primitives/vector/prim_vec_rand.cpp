/*
 * Generates uniform pseudo-random int16 or float samples from a state block owned by the caller.
 * An init call fills a prim_vec_rand_state with a type tag, the midpoint of the bounds, a scale of
 * span times 2^-32, and the seeded generator words. Each generate call copies the state out,
 * checks the tag, draws len samples and writes the advanced state back only on success. Each
 * sample adds a subtract-with-borrow step to a linear congruential step and reads the 32-bit sum
 * as signed. That value is then mapped to midpoint plus value times scale.
 */
#include "primitives/vector/prim_vec_rand.h"

#include <cmath>
#include <cstring>

namespace {

constexpr uint32_t lcg_multiplier = 69069;
constexpr uint32_t lcg_increment = 1013904243;
constexpr uint32_t lcg_start = 1131199209;
// The signed 32-bit draw spans -2^31..2^31-1, so multiplying by span times 2^-32 gives about
// -span/2..span/2 around the midpoint.
constexpr double two_to_minus_32 = 0x1p-32;

// The state may sit at any address in the caller's buffer: work on a copy.
prim_vec_rand_state load(const void* p)
{
    prim_vec_rand_state s;
    std::memcpy(&s, p, sizeof s);
    return s;
}

void store(void* p, const prim_vec_rand_state& s)
{
    std::memcpy(p, &s, sizeof s);
}

void init_common(prim_vec_rand_state& s, int32_t tag, uint32_t seed, double midpoint, double scale)
{
    s.tag = tag;
    s.seed = seed;
    s.midpoint = midpoint;
    s.scale = scale;
    // Every state starts the congruential word from the same constant. Only x0..x2 depend on the
    // seed, with x1 and x2 being one and two congruential steps on from it.
    s.lcg = lcg_start;
    s.x0 = seed;
    s.x1 = seed * lcg_multiplier + lcg_increment;
    s.x2 = s.x1 * lcg_multiplier + lcg_increment;
    // The borrow starts pending, so the first subtraction takes off one extra.
    s.borrow = -1;
    s.reserved = 0;
}

// One sample before the conversion to the output type.
double next_sample(prim_vec_rand_state& s)
{
    s.lcg = lcg_multiplier * s.lcg + lcg_increment;
    // Adding borrow as uint32_t subtracts 1 when it is -1, since -1 wraps to all ones, and adds
    // nothing when it is 0.
    uint32_t d = s.x1 - s.x2 + static_cast<uint32_t>(s.borrow);
    // A result with its top bit set sets the borrow for the next step and is lowered by a further
    // 18; otherwise the borrow clears.
    if (static_cast<int32_t>(d) < 0) {
        s.borrow = -1;
        d -= 18;
    } else {
        s.borrow = 0;
    }
    // Shifts the lag window: the oldest word drops out and d becomes the newest.
    s.x2 = s.x1;
    s.x1 = s.x0;
    s.x0 = d;
    // The sum wraps modulo 2^32 before being read as signed. For example, 0x80000000 gives -2^31,
    // which maps to midpoint - span/2.
    const int32_t v = static_cast<int32_t>(d + s.lcg);
    return static_cast<double>(v) * s.scale + s.midpoint;
}

template <typename T, typename Convert>
prim_status generate(T* dst, int32_t len, void* state, int32_t tag, Convert convert)
{
    if (!dst || !state)
        return prim_status_null_pointer;
    if (len < 1)
        return prim_status_bad_size;
    // Working on a local copy leaves the caller's state untouched on every error return and allows
    // an unaligned state.
    prim_vec_rand_state s = load(state);
    // Rejects a state initialized for the other output type, or any buffer whose first word is not
    // this type's tag.
    if (s.tag != tag)
        return prim_status_bad_context;
    for (int32_t i = 0; i < len; ++i)
        dst[i] = convert(next_sample(s));
    // Written back only after all samples are drawn, so calls for n then m samples continue one
    // sequence.
    store(state, s);
    return prim_status_ok;
}

prim_status state_size(int32_t* size)
{
    if (!size)
        return prim_status_null_pointer;
    *size = sizeof(prim_vec_rand_state);
    return prim_status_ok;
}

} // namespace

extern "C" {

prim_status prim_vec_rand_uniform_state_size_s16(int32_t* size)
{
    return state_size(size);
}

prim_status prim_vec_rand_uniform_state_size_f32(int32_t* size)
{
    return state_size(size);
}

prim_status prim_vec_rand_uniform_init_s16(void* state, int16_t low, int16_t high, uint32_t seed)
{
    if (!state)
        return prim_status_null_pointer;
    prim_vec_rand_state s{};
    s.bounds.s16 = {low, high};
    // The sum and span are taken in int32. For example, low -32768 and high 32767 give span 65535
    // and midpoint -0.5 without overflow.
    const int32_t sum = int32_t{low} + high;
    const int32_t span = int32_t{high} - low;
    init_common(s, prim_vec_rand_tag_s16, seed, sum * 0.5, span * two_to_minus_32);
    store(state, s);
    return prim_status_ok;
}

prim_status prim_vec_rand_uniform_init_f32(void* state, float low, float high, uint32_t seed)
{
    if (!state)
        return prim_status_null_pointer;
    prim_vec_rand_state s{};
    s.bounds.f32 = {low, high};
    // The sum and span are rounded to float before widening, so midpoint and scale carry float
    // rounding.
    const float sum = low + high;
    const float span = high - low;
    init_common(s, prim_vec_rand_tag_f32, seed, static_cast<double>(sum) * 0.5,
                static_cast<double>(span) * two_to_minus_32);
    store(state, s);
    return prim_status_ok;
}

prim_status prim_vec_rand_uniform_s16(int16_t* dst, int32_t len, void* state)
{
    // The current rounding mode decides, as the callers leave it at nearest.
    return generate(dst, len, state, prim_vec_rand_tag_s16, [](double s) {
        // Rounds to an int32 by the current mode, then keeps its low 16 bits through uint16_t.
        return static_cast<int16_t>(static_cast<uint16_t>(static_cast<int32_t>(std::nearbyint(s))));
    });
}

prim_status prim_vec_rand_uniform_f32(float* dst, int32_t len, void* state)
{
    return generate(dst, len, state, prim_vec_rand_tag_f32, [](double s) { return static_cast<float>(s); });
}

} // extern "C"
