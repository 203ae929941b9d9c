/*
 * Returns the thread count a working-plane stage starts with, from the current
 * reduce-processor-use setting.
 */
#include "workspace/band_threads.h"

#include "platform/sysinfo/sysinfo.h"

int workspace_thread_count()
{
    // The flag is read on every call, so each stage sees the setting current when it starts.
    return kv::sysinfo::stage_thread_count(kv::sysinfo::g_reduce_processor_use.load());
}
