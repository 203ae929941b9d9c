#pragma once
// Per-processor dispatch of the primitives.
//
// Every public routine has one entry, its dispatcher, and a constant table of
// six entries with the routine's own signature: the initialisation entry
// (prim_dispatch_init_stub), then the implementations for levels 0 to 4. A
// call takes entry prim_level + 1, so before prim_init has run (level -1) it
// lands in the initialisation entry, which runs prim_init, ignores its status
// and dispatches the same call again with the same arguments. After that a
// call costs one load of the level and one indirect call.
//
// Implementations of one level live in a namespace of their own (prim_l0 to
// prim_l4), so the linker can never mix levels. They are written once in a
// *.levels.cpp file, compiled once per level, and the table of each routine
// is filled from those namespaces by PRIM_DISPATCHED: see
// primitives/dispatch/prim_levels.h. Inside the library a routine calls the
// implementations of its own level directly, never a dispatcher, so one call
// runs on one level.
//
// Tests run a routine at every level and compare the bytes with level 0
// through primitives/dispatch/testing/prim_level_testing.h.
#include <atomic>

#include "primitives/dispatch/prim_cpu.h"

namespace prim_dispatch_detail {

template <typename Fn, Fn L0, Fn L1, Fn L2, Fn L3, Fn L4>
struct table;

template <typename R, typename... A, R (*L0)(A...), R (*L1)(A...), R (*L2)(A...), R (*L3)(A...), R (*L4)(A...)>
struct table<R (*)(A...), L0, L1, L2, L3, L4> {
    using entry = R (*)(A...);

    // The dispatcher: entry prim_level + 1, arguments passed on untouched.
    static R call(A... args) { return entries[prim_level.load(std::memory_order_acquire) + 1](args...); }

    // The initialisation entry: chooses the level, then dispatches again.
    static R prim_dispatch_init_stub(A... args)
    {
        (void)prim_init();
        return call(args...);
    }

    static constexpr entry entries[6] = {prim_dispatch_init_stub, L0, L1, L2, L3, L4};
};

} // namespace prim_dispatch_detail

// The table of one routine: implementations for levels 0 to 4, each level
// without one of its own repeating the level below.
template <auto L0, decltype(L0) L1 = L0, decltype(L0) L2 = L1, decltype(L0) L3 = L2, decltype(L0) L4 = L3>
using prim_dispatch_table = prim_dispatch_detail::table<decltype(L0), L0, L1, L2, L3, L4>;
