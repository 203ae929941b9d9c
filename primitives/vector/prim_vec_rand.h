#pragma once
// Uniform pseudo-random samples between a low and a high bound, as signed
// 16-bit integers or floats, from a caller-owned state (a lagged
// subtract-with-borrow generator added to a linear-congruential one). The
// sequence continues across calls: n then m samples equal n + m at once.
#include <cstdint>

#include "primitives/dispatch/prim_status.h"

inline constexpr int32_t prim_vec_rand_tag_s16 = 36;
inline constexpr int32_t prim_vec_rand_tag_f32 = 37;

// The state, 56 bytes; callers allocate the size the queries report.
struct prim_vec_rand_state {
    int32_t tag;
    uint32_t seed;
    union {
        struct {
            int16_t low, high;
        } s16;
        struct {
            float low, high;
        } f32;
    } bounds;
    double midpoint;
    double scale;
    uint32_t lcg;
    uint32_t x0, x1, x2; // x0 newest, x2 oldest
    int32_t borrow;      // -1 pending, 0 none
    int32_t reserved;
};
static_assert(sizeof(prim_vec_rand_state) == 56);

extern "C" {

prim_status prim_vec_rand_uniform_state_size_s16(int32_t* size);
prim_status prim_vec_rand_uniform_state_size_f32(int32_t* size);
prim_status prim_vec_rand_uniform_init_s16(void* state, int16_t low, int16_t high, uint32_t seed);
prim_status prim_vec_rand_uniform_init_f32(void* state, float low, float high, uint32_t seed);
// prim_status_null_pointer dst or state null, prim_status_bad_size len below 1,
// prim_status_bad_context a state of the other type; nothing written and the
// state unchanged on an error.
prim_status prim_vec_rand_uniform_s16(int16_t* dst, int32_t len, void* state);
prim_status prim_vec_rand_uniform_f32(float* dst, int32_t len, void* state);

} // extern "C"
