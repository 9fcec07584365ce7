// The event hub's limits: oversized frames, and subscribers that fall behind.

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "base/json.h"
#include "zov/http/hub.h"

namespace zov {
namespace {
namespace hub_test {

using namespace std::chrono_literals;
using Kind = Subscription::Next::Kind;

// A frame of exactly `bytes` bytes naming event `name`.
std::string frame_of(std::size_t bytes, const std::string& name = "big") {
    std::string head = "event: " + name + "\ndata: \"";
    std::string frame = head + std::string(bytes - head.size() - 3, 'x') + "\"\n\n";
    return frame;
}

TEST(Hub, FramesAtTheLimitPassAndLongerOnesBecomeARefetchOrNothing) {
    Hub hub;
    auto subscription = hub.subscribe();
    hub.send(frame_of(kFrameLimitBytes));
    auto at_limit = subscription.next(0ms);
    ASSERT_EQ(at_limit.kind, Kind::Frame);
    EXPECT_EQ(at_limit.frame->size(), kFrameLimitBytes);

    hub.send(frame_of(kFrameLimitBytes + 1, "state"));
    auto over = subscription.next(0ms);
    ASSERT_EQ(over.kind, Kind::Frame);
    EXPECT_EQ(over.text(), "event: refetch\ndata: {\"event\":\"state\"}\n\n");

    hub.send("data: " + std::string(kFrameLimitBytes, 'x'));  // names no event
    EXPECT_EQ(subscription.next(0ms).kind, Kind::Idle);
}

TEST(Hub, ASubscriberThatStopsReadingIsCutOffWhileOthersGoOn) {
    Hub hub;
    auto slow = hub.subscribe();
    auto reader = hub.subscribe();
    const std::string frame = frame_of(1024);
    const std::size_t fits = kBacklogLimitBytes / frame.size();
    for (std::size_t i = 0; i < fits; ++i) {
        hub.send(frame);
        ASSERT_EQ(reader.next(0ms).kind, Kind::Frame);
    }
    EXPECT_FALSE(slow.overflowed());
    hub.send(frame);  // one more would pass the slow one's backlog
    EXPECT_TRUE(slow.overflowed());
    EXPECT_EQ(hub.subscribers(), 1u);
    ASSERT_EQ(reader.next(0ms).kind, Kind::Frame);
    // The frames it had stay behind it; after them its channel has ended.
    std::size_t left = 0;
    while (slow.next(0ms).kind == Kind::Frame) ++left;
    EXPECT_EQ(left, fits);
    EXPECT_EQ(slow.next(0ms).kind, Kind::Ended);
}

TEST(Hub, AStreamThatEndedIsForgottenAtTheNextSend) {
    Hub hub;
    { auto gone = hub.subscribe(); }
    EXPECT_EQ(hub.subscribers(), 1u);
    EXPECT_FALSE(hub.reaches_a_stream()) << "a frame sent now reaches no stream";
    auto stays = hub.subscribe();
    EXPECT_EQ(hub.subscribers(), 2u);
    EXPECT_TRUE(hub.reaches_a_stream());
    hub.publish("volume", nullptr);
    EXPECT_EQ(hub.subscribers(), 1u);
    auto next = stays.next(0ms);
    EXPECT_EQ(next.text(), "event: volume\ndata: null\n\n");
}

}  // namespace hub_test
}  // namespace
}  // namespace zov
