/*
 * Forwards to a sniffer's sniff(), holding its mutex first unless it reports being thread safe.
 */
#include "platform/dngsdk/dng_abort_sniffer.h"

void dng_abort_sniffer::sniff_for_abort(dng_abort_sniffer* sniffer)
{
    if (!sniffer)
        return;
    if (sniffer->thread_safe()) {
        sniffer->sniff();
        return;
    }
    std::lock_guard<std::mutex> lock(sniffer->serial_);
    sniffer->sniff();
}
