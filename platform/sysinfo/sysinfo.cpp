/*
 * Counts processors to size worker pools: the active count comes from the affinity mask, else the
 * online count, else 1; the physical count from distinct (package, core) pairs in a sysfs-like
 * tree, else the online count, else 1. worker_thread_count puts the forced count and the reduce
 * flag over the active count. Both are atomics read and written relaxed, so each call sees some
 * recent value.
 */
#include "platform/sysinfo/sysinfo.h"

#include <atomic>
#include <cstdio>
#include <dirent.h>
#include <sched.h>
#include <set>
#include <string>
#include <unistd.h>
#include <utility>

namespace kv::sysinfo {

std::atomic<bool> g_reduce_processor_use{false};

namespace {

// 0 means no forced count; force_active_cpu_count stores any negative as 0.
std::atomic<int> forced_active{0};

int online_count()
{
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 0;
}

bool read_int(const std::string& path, long& out)
{
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f)
        return false;
    bool ok = std::fscanf(f, "%ld", &out) == 1;
    std::fclose(f);
    return ok;
}

} // namespace

int active_cpu_count()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0)
            return n;
    }
    int n = online_count();
    return n > 0 ? n : 1;
}

int count_physical_cores(const char* cpu_root)
{
    DIR* dir = opendir(cpu_root);
    if (!dir)
        return 0;
    std::set<std::pair<long, long>> cores;
    // Only "cpu" followed by digits counts, e.g. cpu12, so cpufreq and cpuidle are skipped. The
    // set counts siblings sharing one core once, and a cpu whose topology files cannot be read is
    // left out.
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name.size() < 4 || name.compare(0, 3, "cpu") != 0 ||
            name.find_first_not_of("0123456789", 3) != std::string::npos)
            continue;
        std::string topo = std::string(cpu_root) + "/" + name + "/topology/";
        long package = 0, core = 0;
        if (read_int(topo + "physical_package_id", package) && read_int(topo + "core_id", core))
            cores.emplace(package, core);
    }
    closedir(dir);
    return static_cast<int>(cores.size());
}

int physical_cpu_count()
{
    int n = count_physical_cores("/sys/devices/system/cpu");
    if (n > 0)
        return n;
    n = online_count();
    return n > 0 ? n : 1;
}

int worker_thread_count()
{
    int n = forced_active.load(std::memory_order_relaxed);
    if (n <= 0)
        n = active_cpu_count();
    // A count of 8 gives 4; a count of 1 halves to 0 and is raised back to 1.
    if (g_reduce_processor_use.load(std::memory_order_relaxed))
        n /= 2;
    return n < 1 ? 1 : n;
}

void force_active_cpu_count(int count)
{
    forced_active.store(count > 0 ? count : 0, std::memory_order_relaxed);
}

} // namespace kv::sysinfo
