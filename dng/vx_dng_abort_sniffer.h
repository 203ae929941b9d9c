#pragma once
// Cancels DNG work when the integer its creator watches becomes non-zero:
// sniff() then throws dng_error_user_canceled. Safe to call from any thread.
#include <atomic>
#include <cstdint>

#include "platform/dngsdk/dng_abort_sniffer.h"

class vx_dng_abort_sniffer : public dng_abort_sniffer {
public:
    explicit vx_dng_abort_sniffer(const int32_t* watched_flag = nullptr) : watched(watched_flag) { set_priority(2); }

    bool thread_safe() const override { return true; }
    void sniff() override;

    // The creator's cancel flag; it may be changed from another thread.
    const int32_t* watched = nullptr;
};
