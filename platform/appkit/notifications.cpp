/*
 * Observers are kept by name in a multimap, each with a token from a counter that starts at 1.
 * post hands the notification to the main queue, and the queued block runs deliver there, which
 * copies the matching observers under the mutex and calls them after releasing it.
 */
#include "platform/appkit/notifications.h"

#include <vector>

namespace kv::appkit {

int notification::number(const std::string& key, int fallback) const
{
    auto it = user_info.find(key);
    if (it == user_info.end())
        return fallback;
    if (const int* v = std::get_if<int>(&it->second))
        return *v;
    return fallback;
}

wxString notification::text(const std::string& key) const
{
    auto it = user_info.find(key);
    if (it == user_info.end())
        return {};
    if (const wxString* v = std::get_if<wxString>(&it->second))
        return *v;
    return {};
}

uint64_t notification_center::add_observer(const std::string& name, observer fn)
{
    std::lock_guard lock(mutex_);
    uint64_t token = next_token_++;
    observers_.emplace(name, std::make_pair(token, std::move(fn)));
    return token;
}

void notification_center::remove_observer(uint64_t token)
{
    std::lock_guard lock(mutex_);
    // The map is keyed by name, not token, so removal scans every entry; an unknown token changes
    // nothing.
    for (auto it = observers_.begin(); it != observers_.end(); ++it)
        if (it->second.first == token) {
            observers_.erase(it);
            return;
        }
}

// The block captures this, so the center must outlive every delivery still queued.
void notification_center::post(notification n)
{
    // wxString's storage is not shared between copies, but make sure the
    // block holds the only copy of the text that the worker built.
    main_.post([this, n = std::move(n)] { deliver(n); });
}

void notification_center::deliver(const notification& n)
{
    // Calling copies outside the lock lets an observer add or remove observers without deadlock;
    // one removed meanwhile may still run once.
    std::vector<observer> targets;
    {
        std::lock_guard lock(mutex_);
        auto range = observers_.equal_range(n.name);
        for (auto it = range.first; it != range.second; ++it)
            targets.push_back(it->second.second);
    }
    for (auto& fn : targets)
        fn(n);
}

} // namespace kv::appkit
