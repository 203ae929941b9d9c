// The X-Trans output, byte for byte, on noisy and hard-edged mosaics: the
// checksums below were taken from the first, plainly scalar version of the
// tile passes, so a faster pass that changes one output byte fails here, at
// every processor level this machine runs.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "demosaic/demosaic.h"
#include "demosaic/tests/demosaic_fixtures.h"
#include "platform/sysinfo/sysinfo.h"
#include "primitives/dispatch/testing/prim_level_testing.h"

namespace fx = kv::demosaic::fixtures;

namespace {

uint64_t splitmix(uint64_t& s)
{
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The fixture scene with seeded noise of `noise` (plus or minus), a few
// sites at full scale or zero, and, when `hot`, whole 5 x 5 patches near
// saturation (samples above 32767 saturate in the Lab step).
std::vector<uint16_t> noisy_mosaic(int W, int H, const uint8_t* pattern, uint64_t seed, int noise, bool hot)
{
    std::vector<uint16_t> m = fx::xtrans_mosaic(W, H, pattern, 60000.0);
    uint64_t s = seed;
    for (int r = 0; r < H; ++r)
        for (int c = 0; c < W; ++c) {
            uint16_t& v = m[static_cast<size_t>(r) * W + c];
            const uint64_t z = splitmix(s);
            int x = v + static_cast<int>(z % (2 * noise + 1)) - noise;
            if ((z >> 32) % 97 == 0)
                x = (z >> 40) & 1 ? 65535 : 0;
            if (hot && (r / 5 + c / 5) % 7 == 3)
                x = 30000 + static_cast<int>((z >> 20) % 35536);
            v = static_cast<uint16_t>(x < 0 ? 0 : x > 65535 ? 65535 : x);
        }
    return m;
}

uint64_t fnv1a(const std::vector<uint16_t>& v)
{
    uint64_t h = 1469598103934665603ull;
    for (uint16_t s : v) {
        h = (h ^ (s & 0xFF)) * 1099511628211ull;
        h = (h ^ (s >> 8)) * 1099511628211ull;
    }
    return h;
}

struct bytes_case {
    const char* name;
    int W, H;
    int dy, dx; // pattern shift
    int noise;
    bool hot;
    int top, left, bottom, right; // output window
    uint64_t want, want_alt;
};

} // namespace

TEST(XTransBytes, OutputMatchesTheScalarPassesAtEveryLevel)
{
    const bytes_case cases[] = {
        // Several tiles both ways, the last ones partial.
        {"noisy 517 x 389", 517, 389, 0, 0, 900, false, 0, 0, 389, 517, 0x69a667ffbea7b2ceull, 0x6d2957506d398c72ull},
        // One tile column exactly; the window starts inside the mosaic.
        {"edges 262 x 301", 262, 301, 1, 4, 60, false, 5, 7, 298, 261, 0xff7a57dafdce70f0ull, 0xc61447f907608260ull},
        // Saturated patches, heavy noise, odd size, another anchor.
        {"hot 301 x 263", 301, 263, 3, 2, 6000, true, 0, 0, 263, 301, 0xd15bc7e79850843aull, 0x7790f523335685e4ull},
        // The smallest mosaics that have tiles: one tile, mostly edge.
        {"tiny 29 x 27", 29, 27, 2, 3, 2000, true, 0, 0, 27, 29, 0x23117d8c0b94aef8ull, 0x1dea2023006dc725ull},
        // A second tile column only 24 columns wide.
        {"narrow 270 x 250", 270, 250, 4, 5, 400, false, 0, 0, 250, 270, 0x318d6534fa0ab231ull, 0x20f226843bfdadc4ull},
        // A window wider than the mosaic.
        {"window 255 x 270", 255, 270, 5, 1, 300, true, -3, -2, 272, 258, 0xd1eb7f89aa7a8548ull, 0x925933c3e64515caull},
    };
    kv::sysinfo::force_active_cpu_count(3);
    const int32_t top_level = prim_hardware_level();
    for (const bytes_case& k : cases) {
        const std::vector<uint8_t> pattern = fx::xtrans_shifted(k.dy, k.dx);
        const std::vector<uint16_t> mosaic = noisy_mosaic(k.W, k.H, pattern.data(), 0x5EED0000u + k.W, k.noise, k.hot);
        for (bool alt : {false, true}) {
            for (int32_t level = 0; level <= top_level; ++level) {
                prim_scoped_level forced(level);
                std::vector<uint16_t> out(static_cast<size_t>(k.right - k.left) * (k.bottom - k.top) * 3, 0);
                const int rc = (alt ? xtrans_demosaic_alt : xtrans_demosaic)("X-T3", k.W, k.H, k.top, k.left, k.bottom,
                                                                             k.right, 1.9f, 1.0f, 1.5f, pattern.data(),
                                                                             mosaic.data(), out.data());
                ASSERT_EQ(rc, 0) << k.name;
                const uint64_t sum = fnv1a(out);
                char got[24];
                std::snprintf(got, sizeof got, "0x%016llx", static_cast<unsigned long long>(sum));
                EXPECT_EQ(sum, alt ? k.want_alt : k.want)
                    << k.name << (alt ? " alt" : "") << " level " << level << ": " << got;
            }
        }
    }
    kv::sysinfo::force_active_cpu_count(0);
}
