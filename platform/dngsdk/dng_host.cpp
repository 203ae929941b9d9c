/*
 * Gives long operations of the layer their allocator, their abort checks and a way to run area
 * tasks. The base host performs each task with its own allocator and sniffer.
 */
#include "platform/dngsdk/dng_host.h"

#include "platform/dngsdk/dng_abort_sniffer.h"
#include "platform/dngsdk/dng_area_task.h"
#include "platform/dngsdk/dng_memory.h"

dng_host::dng_host(dng_memory_allocator* allocator, dng_abort_sniffer* sniffer)
    : allocator_(allocator), sniffer_(sniffer)
{ }

dng_host::~dng_host() = default;

dng_memory_allocator& dng_host::allocator() const
{
    return allocator_ ? *allocator_ : dng_default_allocator();
}

std::unique_ptr<dng_memory_block> dng_host::allocate(uint64_t size) const
{
    return allocator().allocate(size);
}

void dng_host::sniff_for_abort() const
{
    dng_abort_sniffer::sniff_for_abort(sniffer_);
}

void dng_host::run_area_task(dng_area_task& task, const dng_rect& area, dng_area_task_progress* progress)
{
    // An empty area returns at once, without calling perform.
    if (area.is_empty())
        return;
    // allocator() always yields an allocator, so perform never gets a null one from here.
    dng_area_task::perform(task, area, &allocator(), sniffer_, progress);
}
