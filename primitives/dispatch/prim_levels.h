#pragma once
// Routines written once and compiled once per processor level.
//
// A source file named *.levels.cpp in a primitives folder is compiled five
// times by the build (kv_module in cmake/kv.cmake), with PRIM_LEVEL set to 0
// to 4. Its code goes between PRIM_LEVEL_BEGIN and PRIM_LEVEL_END, after every
// #include: inside, PRIM_LEVEL_NS names the level's own namespace (prim_l0 to
// prim_l4) and the compiler may use that level's instruction set for the
// functions defined there (SSE2, SSE4.2, AVX, AVX2 with BMI1/BMI2, AVX-512
// F/CD/BW/DQ/VL). Fused multiply-add is never enabled and contraction is off
// project-wide, so every level computes the same bits; only the width of the
// loops changes.
//
// The instruction set is switched on for the functions of the region, not
// for the whole file, so the inline functions and templates that the file's
// headers define (the standard library's among them) are still compiled for
// the base level: the linker keeps one copy of those, and that copy must run
// on every processor.
//
//   // primitives/image/prim_image_arith.levels.cpp
//   #include "primitives/image/prim_image_arith.h"
//   #include "primitives/dispatch/prim_levels.h"
//
//   PRIM_LEVEL_BEGIN
//   namespace {  // helpers: one private copy per level
//   ...
//   }
//   prim_status prim_add_f32(const float* a, int32_t as, ...) { ... }
//   PRIM_LEVEL_END
//
//   // The dispatcher and its table of the five levels, emitted once:
//   PRIM_DISPATCHED(prim_status, prim_add_f32,
//                   (const float* a, int32_t as, ...), (a, as, ...))
//
// The public header declares the extern "C" routine; the per-level functions
// take its type (PRIM_DECLARE_LEVELS), so the signature is written in the
// header once.
//
// Level code never calls a dispatcher: inside the region a routine calls its
// own level's functions, so one call runs on one level (a dispatcher would
// choose the level anew, and a test that runs one level's function would
// reach another level's code). The per-level functions that other per-level
// files (and tests) call are declared in a kernel header between
// PRIM_KERNELS_BEGIN and PRIM_KERNELS_END, the one way of declaring them:
// kernels by their prototypes, a dispatched routine's implementation as
// `extern decltype(::name) name;`. In a *.levels.cpp file those are its own
// level's (under its instruction set, like their definitions); in code
// compiled once, which only tests and the base-level helpers that say so
// may be, the portable level's, prim_l0. Qualify such calls as
// PRIM_LEVEL_NS::name(...): argument-dependent lookup also finds the global
// dispatcher of the same name and the call would be ambiguous. Routines that
// are not dispatched (extern "C" entries compiled once, such as prim_malloc
// or prim_exp) may be called from anywhere. Everything else reaches a kernel
// through a dispatched routine. The build keeps the rule:
// cmake/check_level_symbols.sh fails a level-1 to 4 object with an undefined
// reference to a routine that has an implementation in that level's
// namespace.
//
// Entries that are not dispatched but share the file's helpers go after the
// region between #if PRIM_LEVEL_ONCE and #endif: the level-0 compilation
// alone emits them, at the base instruction set, and they may call the
// portable level's helpers as prim_l0::name. Mutable state (caches, flags)
// never goes inside the region, where each level would get a copy of it.
//
// A hand-written variant goes in the same file, inside the region, under
// #if PRIM_LEVEL >= N; the levels below keep the portable code.
#include "primitives/dispatch/prim_dispatch.h"

#define PRIM_LEVELS_CAT_(a, b) a##b
#define PRIM_LEVELS_CAT(a, b) PRIM_LEVELS_CAT_(a, b)

#if defined(PRIM_LEVEL)

#define PRIM_LEVEL_NS PRIM_LEVELS_CAT(prim_l, PRIM_LEVEL)

#if PRIM_LEVEL == 0
#define PRIM_LEVEL_TARGET_PUSH
#define PRIM_LEVEL_TARGET_POP
#else
#if PRIM_LEVEL == 1
#define PRIM_LEVEL_TARGET_LIST "sse4.2,popcnt"
#elif PRIM_LEVEL == 2
#define PRIM_LEVEL_TARGET_LIST "sse4.2,popcnt,avx"
#elif PRIM_LEVEL == 3
#define PRIM_LEVEL_TARGET_LIST "sse4.2,popcnt,avx,avx2,bmi,bmi2"
#elif PRIM_LEVEL == 4
#define PRIM_LEVEL_TARGET_LIST "sse4.2,popcnt,avx,avx2,bmi,bmi2,avx512f,avx512cd,avx512bw,avx512dq,avx512vl"
#else
#error "PRIM_LEVEL must be 0 to 4"
#endif
#if defined(__clang__)
#define PRIM_LEVEL_PRAGMA_(x) _Pragma(#x)
#define PRIM_LEVEL_PRAGMA(x) PRIM_LEVEL_PRAGMA_(x)
#define PRIM_LEVEL_TARGET_PUSH                                                                                         \
    PRIM_LEVEL_PRAGMA(clang attribute push(__attribute__((target(PRIM_LEVEL_TARGET_LIST))), apply_to = function))
#define PRIM_LEVEL_TARGET_POP _Pragma("clang attribute pop")
#else
#define PRIM_LEVEL_PRAGMA_(x) _Pragma(#x)
#define PRIM_LEVEL_PRAGMA(x) PRIM_LEVEL_PRAGMA_(x)
#define PRIM_LEVEL_TARGET_PUSH _Pragma("GCC push_options") PRIM_LEVEL_PRAGMA(GCC target(PRIM_LEVEL_TARGET_LIST))
#define PRIM_LEVEL_TARGET_POP _Pragma("GCC pop_options")
#endif
#endif

#define PRIM_LEVEL_BEGIN                                                                                               \
    PRIM_LEVEL_TARGET_PUSH namespace PRIM_LEVEL_NS                                                                     \
    {
#define PRIM_LEVEL_END                                                                                                 \
    }                                                                                                                  \
    PRIM_LEVEL_TARGET_POP

#define PRIM_KERNELS_BEGIN PRIM_LEVEL_BEGIN
#define PRIM_KERNELS_END PRIM_LEVEL_END

#define PRIM_LEVEL_ONCE (PRIM_LEVEL == 0)

#else // code compiled once

#define PRIM_KERNELS_BEGIN namespace prim_l0 {
#define PRIM_KERNELS_END }

#endif // PRIM_LEVEL

// Declares name's implementation at every level, with the type of the
// public (extern "C") declaration.
#define PRIM_DECLARE_LEVELS(name)                                                                                      \
    namespace prim_l0 {                                                                                                \
    extern decltype(::name) name;                                                                                      \
    }                                                                                                                  \
    namespace prim_l1 {                                                                                                \
    extern decltype(::name) name;                                                                                      \
    }                                                                                                                  \
    namespace prim_l2 {                                                                                                \
    extern decltype(::name) name;                                                                                      \
    }                                                                                                                  \
    namespace prim_l3 {                                                                                                \
    extern decltype(::name) name;                                                                                      \
    }                                                                                                                  \
    namespace prim_l4 {                                                                                                \
    extern decltype(::name) name;                                                                                      \
    }

// The dispatcher of name with an explicit table (hand-written variants).
#define PRIM_DISPATCHED_TABLE(ret, name, params, args, ...)                                                            \
    extern "C" ret name params                                                                                         \
    {                                                                                                                  \
        return prim_dispatch_table<__VA_ARGS__>::call args;                                                            \
    }

// The dispatcher of name over the five per-level implementations. In a
// *.levels.cpp file it is emitted by the level-0 compilation only.
#if !defined(PRIM_LEVEL) || PRIM_LEVEL == 0
#define PRIM_DISPATCHED(ret, name, params, args)                                                                       \
    PRIM_DECLARE_LEVELS(name)                                                                                          \
    PRIM_DISPATCHED_TABLE(ret, name, params, args, prim_l0::name, prim_l1::name, prim_l2::name, prim_l3::name,         \
                          prim_l4::name)
#else
#define PRIM_DISPATCHED(ret, name, params, args)
#endif
