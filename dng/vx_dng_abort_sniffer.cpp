#include "dng/vx_dng_abort_sniffer.h"

#include "platform/dngsdk/dng_exceptions.h"

void vx_dng_abort_sniffer::sniff()
{
    if (!watched)
        return;
    // The flag is written by another thread; read it as an atomic.
    const int32_t value = std::atomic_ref<const int32_t>(*watched).load(std::memory_order_relaxed);
    if (value != 0)
        dng_throw(dng_error_user_canceled);
}
