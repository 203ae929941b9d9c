/*
 * Checks that posts from another thread reach observers only when the main queue is drained, and
 * run on the draining thread, each only for posts of its own name; a removed observer hears
 * nothing more.
 */
#include "platform/appkit/notifications.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(Notifications, DeliveredOnTheDrainingThreadToObserversOfThatName)
{
    kv::dispatch::main_queue mq;
    kv::appkit::notification_center nc(mq);
    std::vector<std::string> seen;
    const auto main_id = std::this_thread::get_id();
    nc.add_observer("A", [&](const kv::appkit::notification& n) {
        EXPECT_EQ(std::this_thread::get_id(), main_id);
        seen.push_back("A " + n.text("LogMessage").ToStdString() + " " +
                       std::to_string(n.number("LogMessageType", -1)));
    });
    uint64_t b = nc.add_observer("B", [&](const kv::appkit::notification&) { seen.push_back("B"); });

    std::thread worker([&] {
        nc.post({"A", nullptr, {{"LogMessage", wxString("hello")}, {"LogMessageType", 3}}});
        nc.post({"B", nullptr, {}});
        // No observer listens for "C", so nothing is recorded for it.
        nc.post({"C", nullptr, {}});
    });
    worker.join();
    EXPECT_TRUE(seen.empty()); // nothing runs before the main queue is drained
    mq.drain();
    EXPECT_EQ(seen, (std::vector<std::string>{"A hello 3", "B"}));

    nc.remove_observer(b);
    nc.post({"B", nullptr, {}});
    // With no LogMessage and a text LogMessageType, the observer records empty text and the -1
    // fallback: "A  -1".
    nc.post({"A", nullptr, {{"LogMessageType", wxString("not a number")}}});
    mq.drain();
    EXPECT_EQ(seen.back(), "A  -1");
    EXPECT_EQ(seen.size(), 3u);
}

} // namespace
