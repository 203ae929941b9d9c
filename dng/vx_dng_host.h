#pragma once
// The program's DNG host: runs area tasks on threads it starts and joins
// itself. The tile-writing task ("dng_write_tiles") gets one call per
// thread, each draining the task's own tile queue; every other task is cut
// into horizontal strips, one per thread, the calling thread taking the
// last one. Thread counts follow the stages' one rule
// (kv::sysinfo::worker_thread_count), read afresh for every task; the
// threads are started by kv::dispatch::run_bands.
#include <cstdint>

#include "platform/dngsdk/dng_host.h"

class vx_dng_host : public dng_host {
public:
    explicit vx_dng_host(dng_memory_allocator* allocator = nullptr, dng_abort_sniffer* sniffer = nullptr);

    // Threads of area tasks; set by the creator, then the count the last
    // task used.
    uint32_t thread_count = 1;

    // Runs every part of task over area and returns when all are done. An
    // exception on any thread (cancellation, a write error) is rethrown here
    // after every thread has been joined; the first one thrown wins. An
    // empty area returns without calling the task.
    void run_area_task(dng_area_task& task, const dng_rect& area, dng_area_task_progress* progress = nullptr) override;
    uint32_t area_task_thread_count() const override { return thread_count; }
};
