/*
 * Tests the CPU-counting helpers in three ways. count_physical_cores is run over fake topology
 * trees, each built in a fresh temp folder. The real host counts must be at least one.
 * worker_thread_count is checked under a forced CPU count and the g_reduce_processor_use flag, and
 * both are reset at the end so later tests see real values.
 */
#include "platform/sysinfo/sysinfo.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using namespace kv::sysinfo;

namespace {

// A fake sysfs tree: each entry is (cpu index, package, core).
struct FakeCpu {
    int index;
    int package;
    int core;
};

// A fake tree of `cpus` in the folder `root`.
void make_tree(const fs::path& root, const std::vector<FakeCpu>& cpus)
{
    // Each cpu gets a cpuN/topology folder holding one file for its package id and one for its
    // core id, each a single number followed by a newline.
    for (const FakeCpu& c : cpus) {
        fs::path topo = root / ("cpu" + std::to_string(c.index)) / "topology";
        fs::create_directories(topo);
        std::ofstream(topo / "physical_package_id") << c.package << "\n";
        std::ofstream(topo / "core_id") << c.core << "\n";
    }
    fs::create_directories(root / "cpufreq"); // not a cpu folder: ignored
}

} // namespace

TEST(Sysinfo, PhysicalCoresCountDistinctPackageCorePairs)
{
    struct Case {
        std::vector<FakeCpu> cpus;
        int expected;
    };
    // The four cases are an empty tree (0), one cpu (1), four cpus sharing two package/core pairs
    // (2), and the same core id on two packages, which must count as distinct (4).
    const Case cases[] = {
        {{}, 0},
        {{{0, 0, 0}}, 1},
        {{{0, 0, 0}, {1, 0, 0}, {2, 0, 1}, {3, 0, 1}}, 2}, // hyper-threads share a core
        {{{0, 0, 0}, {1, 1, 0}, {2, 0, 1}, {3, 1, 1}}, 4}, // same core id on two packages
    };
    for (const Case& c : cases) {
        // A fresh folder per case keeps one case's tree from adding cpus to the next.
        const kv::test_support::temp_folder root("kv_sysinfo_");
        ASSERT_FALSE(root.path().empty());
        make_tree(root.path(), c.cpus);
        EXPECT_EQ(count_physical_cores(root.path().c_str()), c.expected);
    }
    // A root that does not exist counts zero cores rather than failing.
    EXPECT_EQ(count_physical_cores("/nonexistent/cpu/root"), 0);
}

TEST(Sysinfo, RealCountsArePositive)
{
    EXPECT_GE(active_cpu_count(), 1);
    EXPECT_GE(physical_cpu_count(), 1);
}

TEST(Sysinfo, WorkerThreadCountHalvesWithMinimumOneWhileTheFlagIsSet)
{
    struct Case {
        int forced;
        bool reduce;
        int expected;
    };
    // With the flag set the forced count is halved, rounding down, but never below one: 8 gives 4,
    // 7 gives 3, 3 gives 1 and 1 stays 1. Without the flag the forced count is returned as is.
    const Case cases[] = {{8, false, 8}, {8, true, 4}, {3, true, 1}, {1, true, 1}, {1, false, 1}, {7, true, 3}};
    for (const Case& c : cases) {
        force_active_cpu_count(c.forced);
        g_reduce_processor_use.store(c.reduce);
        EXPECT_EQ(worker_thread_count(), c.expected) << c.forced << " " << c.reduce;
    }
    // Clearing the flag and forcing 0 is expected to make the result match active_cpu_count()
    // again.
    g_reduce_processor_use.store(false);
    force_active_cpu_count(0);
    EXPECT_EQ(worker_thread_count(), active_cpu_count());
}
