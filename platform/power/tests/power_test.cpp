/*
 * Checks that power_hold releases only a hold its backend granted, and only once, using a backend
 * that records each call as text and always hands out id 42.
 */
#include "platform/power/power.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct recording_backend : kv::power::power_backend {
    bool grant = true;
    std::vector<std::string> calls;
    bool take(const std::string& type, int level, const std::string& name, uint32_t* id) override
    {
        calls.push_back("take " + type + " " + std::to_string(level) + " " + name);
        *id = 42;
        return grant;
    }
    void release(uint32_t id) override { calls.push_back("release " + std::to_string(id)); }
};

TEST(PowerHold, ReleasesOnlyAHoldThatWasTaken)
{
    struct {
        bool grant;
        std::vector<std::string> expected;
    } cases[] = {
        {true, {"take NoIdleSleepAssertion 255 busy", "release 42"}},
        {false, {"take NoIdleSleepAssertion 255 busy"}},
    };
    // With grant true only the first release reaches the backend; with grant false the hold is
    // never held and neither release does.
    for (const auto& c : cases) {
        recording_backend b;
        b.grant = c.grant;
        {
            kv::power::power_hold hold(b, "busy");
            EXPECT_EQ(hold.held(), c.grant);
            hold.release();
            hold.release(); // a second release is harmless
        }
        EXPECT_EQ(b.calls, c.expected);
    }
}

TEST(PowerHold, DefaultBackendTakesNothing)
{
    // The default backend refuses every take, so the hold is not held.
    kv::power::power_hold hold(kv::power::default_power_backend(), "x");
    EXPECT_FALSE(hold.held());
}

} // namespace
