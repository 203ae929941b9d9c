#pragma once
// Processor counts, the Linux stand-in for the kernel's hw.activecpu and
// hw.physicalcpu queries.
//
// active_cpu_count():   processors this process may run on (affinity mask,
//                       so taskset and cgroup cpusets count), else the online
//                       count, else 1.
// physical_cpu_count(): distinct (package, core) pairs from sysfs topology,
//                       else the online count, else 1.
// worker_thread_count(): the one thread-count rule of every multi-threaded
//                       stage: the active count read now, halved (at least
//                       1) while g_reduce_processor_use is set. Each stage
//                       (and each tiled run) reads it when it starts.
//                       Tests may force the active count.

#include <atomic>

namespace kv::sysinfo {

// The user's "reduceProcessorUse" choice. The application sets it at launch
// and whenever the preference changes, also while jobs run; nothing else
// writes it. worker_thread_count reads it, so stages never read it directly.
extern std::atomic<bool> g_reduce_processor_use;

int active_cpu_count();
int physical_cpu_count();

// Counts the distinct "package:core" pairs under a sysfs-like cpu folder
// (cpu*/topology/physical_package_id and core_id); 0 when none can be read.
int count_physical_cores(const char* cpu_root);

int worker_thread_count();

// A non-zero value replaces the active count in worker_thread_count (before
// halving); 0 restores the real query. For tests and benchmarks.
void force_active_cpu_count(int count);

} // namespace kv::sysinfo
