/*
 * Tests prim_dispatch_table, which picks a function per processor level from prim_level and
 * initialises the level on a call made while it is -1. record_call<Level> writes its nine
 * arguments and Level into a thread-local record and returns a * 10 + Level, so the result shows
 * both the argument and the entry reached. Other tests check how tables with fewer functions fill
 * the remaining levels, that concurrent first calls agree, and the byte-comparing level helper.
 */
#include "primitives/dispatch/prim_dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "primitives/dispatch/prim_cpu_hooks.h"
#include "primitives/dispatch/prim_types.h"
#include "primitives/dispatch/testing/prim_level_testing.h"

namespace {

// A long argument list mixing integers, pointers, floats, a double and a
// record passed by value, so the last arguments of the list must survive the
// detour through initialisation too.
struct call_record {
    int32_t a;
    const float* p;
    float x;
    double y;
    prim_size size;
    float alpha1, alpha2;
    int32_t mode;
    void* buffer;
    int32_t level;
};

// thread_local so concurrent threads each read the record of their own call.
thread_local call_record last_call;

template <int32_t Level>
prim_status record_call(int32_t a, const float* p, float x, double y, prim_size size, float alpha1, float alpha2,
                        int32_t mode, void* buffer)
{
    last_call = {a, p, x, y, size, alpha1, alpha2, mode, buffer, Level};
    // For example a = -3 at level 2 gives -30 + 2 = -28.
    return static_cast<prim_status>(a * 10 + Level);
}

using per_level_table =
    prim_dispatch_table<record_call<0>, record_call<1>, record_call<2>, record_call<3>, record_call<4>>;

prim_status dispatched(int32_t a, const float* p, float x, double y, prim_size size, float alpha1, float alpha2,
                       int32_t mode, void* buffer)
{
    return per_level_table::call(a, p, x, y, size, alpha1, alpha2, mode, buffer);
}

int32_t same_everywhere(int32_t v)
{
    return v + 1;
}

TEST(PrimDispatch, FirstCallInitialisesAndPassesArgumentsIntact)
{
    // Forcing -1 sends the first call through initialisation.
    prim_scoped_level uninitialised(-1);
    const float data[2] = {1.5f, 2.5f};
    char buffer[4];
    // Initialisation must reach the hardware level's entry with all nine arguments unchanged,
    // including those after the record passed by value.
    const prim_status st = dispatched(-3, data, 0.45f, 1.0 / 3.0, {6048, 4032}, 0.25f, 0.75f, 5, buffer);
    const int32_t level = prim_level.load();
    ASSERT_GE(level, 0);
    EXPECT_EQ(level, prim_hardware_level());
    EXPECT_EQ(st, -30 + level);
    EXPECT_EQ(last_call.level, level);
    EXPECT_EQ(last_call.a, -3);
    EXPECT_EQ(last_call.p, data);
    EXPECT_EQ(last_call.x, 0.45f);
    EXPECT_EQ(last_call.y, 1.0 / 3.0);
    EXPECT_EQ(last_call.size.width, 6048);
    EXPECT_EQ(last_call.size.height, 4032);
    EXPECT_EQ(last_call.alpha1, 0.25f);
    EXPECT_EQ(last_call.alpha2, 0.75f);
    EXPECT_EQ(last_call.mode, 5);
    EXPECT_EQ(last_call.buffer, buffer);
}

TEST(PrimDispatch, EachLevelReachesItsOwnEntryAndResultPassesThrough)
{
    // Level 2 with a = -1 returns -10 + 2 = -8, which shows the entry's result is returned
    // unchanged.
    const struct {
        int32_t level;
        int32_t a;
        prim_status expected;
    } cases[] = {
        {0, 0, 0}, {1, 1, 11}, {2, -1, -8}, {3, 5, 53}, {4, -2, -16},
    };
    for (const auto& c : cases) {
        prim_scoped_level forced(c.level);
        EXPECT_EQ(dispatched(c.a, nullptr, 0, 0, {1, 1}, 0, 0, 0, nullptr), c.expected);
        EXPECT_EQ(last_call.level, c.level);
    }
}

TEST(PrimDispatch, DefaultRowRepeatsLevelZero)
{
    using table = prim_dispatch_table<same_everywhere>;
    // entries has one slot more than the five levels. Slots 1 to 5 hold levels 0 to 4, and slot 0
    // is not the routine.
    for (int i = 1; i < 6; ++i)
        EXPECT_EQ(table::entries[i], &same_everywhere);
    EXPECT_NE(table::entries[0], &same_everywhere);
    using partial = prim_dispatch_table<record_call<0>, record_call<0>, record_call<0>, record_call<3>>;
    EXPECT_EQ(partial::entries[4], &record_call<3>);
    EXPECT_EQ(partial::entries[5], &record_call<3>);
}

TEST(PrimDispatch, ConcurrentFirstCallsAgreeOnTheLevel)
{
    prim_scoped_level uninitialised(-1);
    // Eight threads make the first call while the level is -1; each must end at the hardware
    // level's entry.
    std::vector<int32_t> seen(8, -1);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] {
            dispatched(1, nullptr, 0, 0, {1, 1}, 0, 0, 0, nullptr);
            seen[i] = last_call.level;
        });
    for (auto& t : threads)
        t.join();
    for (int32_t level : seen)
        EXPECT_EQ(level, prim_hardware_level());
}

TEST(PrimDispatch, LevelHelperComparesBytes)
{
    prim_expect_same_at_every_level([] {
        // -0.0f is included because only a byte comparison tells it apart from 0.0f.
        std::vector<float> v{1.0f, -0.0f};
        return prim_bytes(same_everywhere(3), v);
    });
    // 5 and -2 lie outside the levels, so prim_force_level refuses them.
    EXPECT_FALSE(prim_force_level(5));
    EXPECT_FALSE(prim_force_level(-2));
}

} // namespace
