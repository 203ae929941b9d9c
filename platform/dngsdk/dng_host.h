#pragma once
// The host: what every long operation of the layer asks for memory,
// cancellation checks and area tasks. The base host runs area tasks on the
// calling thread; a program's host may override run_area_task to spread
// them over threads.
#include <cstdint>
#include <memory>

#include "platform/dngsdk/dng_types.h"

class dng_abort_sniffer;
class dng_area_task;
class dng_area_task_progress;
class dng_memory_allocator;
class dng_memory_block;

class dng_host {
public:
    explicit dng_host(dng_memory_allocator* allocator = nullptr, dng_abort_sniffer* sniffer = nullptr);
    virtual ~dng_host();
    dng_host(const dng_host&) = delete;
    dng_host& operator=(const dng_host&) = delete;

    // The host's allocator, or the default allocator when it has none.
    dng_memory_allocator& allocator() const;
    std::unique_ptr<dng_memory_block> allocate(uint64_t size) const;

    dng_abort_sniffer* sniffer() const { return sniffer_; }
    void set_sniffer(dng_abort_sniffer* sniffer) { sniffer_ = sniffer; }
    void sniff_for_abort() const;

    uint32_t save_dng_version() const { return save_dng_version_; }
    void set_save_dng_version(uint32_t version) { save_dng_version_ = version; }

    // Runs task over area and returns when every part has been processed.
    virtual void run_area_task(dng_area_task& task, const dng_rect& area, dng_area_task_progress* progress = nullptr);
    // How many threads area tasks of this host use.
    virtual uint32_t area_task_thread_count() const { return 1; }

private:
    dng_memory_allocator* allocator_;
    dng_abort_sniffer* sniffer_;
    uint32_t save_dng_version_ = dng_version_1_5_0_0;
};
