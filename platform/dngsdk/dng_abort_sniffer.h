#pragma once
// Cancellation: long operations of the layer call sniff_for_abort between
// units of work; a sniffer that wants the work stopped throws
// dng_error_user_canceled from sniff().
#include <cstdint>
#include <mutex>

class dng_abort_sniffer {
public:
    virtual ~dng_abort_sniffer() = default;

    // True when sniff() may be called from several threads at once; the
    // layer serialises calls to sniffers that say no.
    virtual bool thread_safe() const { return false; }
    // Throws dng_error_user_canceled to stop the work; otherwise returns.
    virtual void sniff() = 0;

    uint32_t priority() const { return priority_; }
    void set_priority(uint32_t p) { priority_ = p; }

    // Calls sniffer->sniff() when there is a sniffer.
    static void sniff_for_abort(dng_abort_sniffer* sniffer);

private:
    uint32_t priority_ = 1;
    std::mutex serial_;
};
