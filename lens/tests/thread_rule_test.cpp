// Both lens tasks follow the one thread rule: with "reduce processor use"
// on they ask for half the active processors, and the host runs them so.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "dng/vx_dng_buffer_image.h"
#include "dng/vx_dng_host.h"
#include "lens/tests/lens_test_images.h"
#include "lens/vx_dng_warp_params_rectilinear.h"
#include "lens/vx_lcp_filter_warp.h"
#include "lens/vx_lcp_inplace_vignette.h"
#include "platform/dngsdk/dng_negative.h"
#include "platform/dngsdk/dng_opcode_vignette.h"
#include "platform/sysinfo/sysinfo.h"

namespace {

// Forces the active processor count and the reduce-processor-use flag for one scope. The
// destructor stores false and passes 0 to force_active_cpu_count, so one table row's setting does
// not carry into the next row or into later tests.
struct reduce_guard {
    reduce_guard(int cpus, bool reduce)
    {
        kv::sysinfo::force_active_cpu_count(cpus);
        kv::sysinfo::g_reduce_processor_use.store(reduce);
    }
    ~reduce_guard()
    {
        kv::sysinfo::g_reduce_processor_use.store(false);
        kv::sysinfo::force_active_cpu_count(0);
    }
};

// Threads the host gave one vignetting run and one warp run.
struct used {
    // The max fields hold what each task asks for; the run fields hold the thread_count its host
    // reports after run_area_task.
    uint32_t vignette_max, vignette_run, warp_max, warp_run;
};

used run_both()
{
    const uint32_t w = 256, h = 512;
    lens_test::rgb_image src(w, h, 1000), dst(w, h);
    // Both buffer images are built over the vectors' pixel data as 3 planes of ttShort, so the
    // tasks work on src and dst.
    vx_dng_buffer_image s(dng_rect(h, w), 3, ttShort, src.pixels.data(), 0, false);
    vx_dng_buffer_image d(dng_rect(h, w), 3, ttShort, dst.pixels.data(), 0, false);
    used u{};

    dng_host negative_host;
    dng_negative negative(negative_host);
    // Five radial terms with the centre at mid-frame, the same shape of model that the vignette
    // tests use.
    dng_opcode_FixVignetteRadial opcode(
        dng_vignette_radial_params(std::vector<double>{0.4, -0.1, 0.02, 0, 0}, dng_point_real64(0.5, 0.5)), 0);
    vx_lcp_inplace_vignette vignette(opcode, negative, s);
    u.vignette_max = vignette.max_threads();
    vx_dng_host vignette_host;
    // Each task gets a host of its own, so the thread count read back belongs to that task alone.
    vignette_host.run_area_task(vignette, s.bounds());
    u.vignette_run = vignette_host.thread_count;

    dng_vector radial[3], tan[3];
    for (int p = 0; p < 3; ++p) {
        radial[p] = dng_vector(4);
        tan[p] = dng_vector(2);
        radial[p][0] = 1.0;
        radial[p][1] = -0.1;
    }
    vx_lcp_filter_warp warp(
        s, d, std::make_unique<vx_dng_warp_params_rectilinear>(3, radial, tan, dng_point_real64(0.5, 0.5)),
        dng_point_real64(0, 0));
    u.warp_max = warp.max_threads();
    vx_dng_host warp_host;
    warp.initialize(warp_host);
    warp_host.run_area_task(warp, d.bounds());
    u.warp_run = warp_host.thread_count;
    return u;
}

TEST(LensThreads, ReduceProcessorUseHalvesTheThreadsOfBothTasks)
{
    struct row {
        int cpus;
        bool reduce;
        uint32_t expected;
    };
    // With 8 processors the tasks get 8 threads, or 4 with the flag on; 3 processors with the flag
    // on give 1, so the halving rounds down.
    for (const row& r : {row{8, false, 8}, row{8, true, 4}, row{3, true, 1}}) {
        reduce_guard g(r.cpus, r.reduce);
        const used u = run_both();
        EXPECT_EQ(u.vignette_max, r.expected) << r.cpus << " " << r.reduce;
        EXPECT_EQ(u.vignette_run, r.expected) << r.cpus << " " << r.reduce;
        EXPECT_EQ(u.warp_max, r.expected) << r.cpus << " " << r.reduce;
        EXPECT_EQ(u.warp_run, r.expected) << r.cpus << " " << r.reduce;
    }
}

} // namespace
