#pragma once
// Keeping the machine awake while work runs.
//
// power_backend: takes and releases a no-idle-sleep hold. take() answers
// whether a hold was taken and, if so, its id; release() is only ever called
// with an id that take() handed out. The default backend takes nothing (a
// Linux desktop has no single interface for this that a batch tool may use).
// power_hold: owns one hold for a scope and releases it on every path.
#include <cstdint>
#include <string>

namespace kv::power {

// The kind of hold the job runner asks for: the machine may turn off its
// display but must not idle-sleep.
inline constexpr const char* assertion_no_idle_sleep = "NoIdleSleepAssertion";
inline constexpr int assertion_level_on = 255;

class power_backend {
public:
    virtual ~power_backend() = default;
    virtual bool take(const std::string& type, int level, const std::string& name, uint32_t* id) = 0;
    virtual void release(uint32_t id) = 0;
};

class null_power_backend final : public power_backend {
public:
    bool take(const std::string&, int, const std::string&, uint32_t*) override { return false; }
    void release(uint32_t) override { }
};

// The process-wide default backend.
power_backend& default_power_backend();

class power_hold {
public:
    power_hold() = default;
    power_hold(power_backend& backend, const std::string& name);
    power_hold(const power_hold&) = delete;
    power_hold& operator=(const power_hold&) = delete;
    ~power_hold() { release(); }

    bool held() const { return backend_ != nullptr; }
    void release();

private:
    power_backend* backend_ = nullptr;
    uint32_t id_ = 0;
};

} // namespace kv::power
