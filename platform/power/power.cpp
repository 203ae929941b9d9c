/*
 * Gives the shared backend that takes nothing, and a hold that asks its backend for a
 * no-idle-sleep assertion on construction and gives a granted one back at most once.
 */
#include "platform/power/power.h"

namespace kv::power {

power_backend& default_power_backend()
{
    static null_power_backend backend;
    return backend;
}

power_hold::power_hold(power_backend& backend, const std::string& name)
{
    uint32_t id = 0;
    if (backend.take(assertion_no_idle_sleep, assertion_level_on, name, &id)) {
        backend_ = &backend;
        id_ = id;
    }
}

void power_hold::release()
{
    if (backend_) {
        power_backend* b = backend_;
        backend_ = nullptr;
        b->release(id_);
    }
}

} // namespace kv::power
