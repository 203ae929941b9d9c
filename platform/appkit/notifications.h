#pragma once
// An in-process notification bus. Anyone may post from any thread; observers
// always run on the thread that drains the main queue (the front end's main
// thread), so posting never blocks on an observer.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <variant>

#include <wx/string.h>

#include "platform/dispatch/dispatch.h"

namespace kv::appkit {

using notification_value = std::variant<int, wxString>;

struct notification {
    std::string name;
    const void* sender = nullptr;
    std::map<std::string, notification_value> user_info;

    // The value of a key, or the fallback when it is missing or of the other type.
    int number(const std::string& key, int fallback = 0) const;
    wxString text(const std::string& key) const;
};

class notification_center {
public:
    using observer = std::function<void(const notification&)>;

    explicit notification_center(dispatch::main_queue& main) : main_(main) { }

    // Observes every notification of that name, whatever its sender.
    uint64_t add_observer(const std::string& name, observer fn);
    void remove_observer(uint64_t token);

    // Queues the delivery on the main queue and returns at once.
    void post(notification n);

private:
    void deliver(const notification& n);

    dispatch::main_queue& main_;
    std::mutex mutex_;
    uint64_t next_token_ = 1;
    std::multimap<std::string, std::pair<uint64_t, observer>> observers_;
};

} // namespace kv::appkit
