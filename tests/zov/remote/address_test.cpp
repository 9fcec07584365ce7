// The LAN address follower against a scripted account service and a clock the test moves.

#include <gtest/gtest.h>

#include <deque>

#include "zov/remote/address.h"

namespace {
namespace address_test {
using namespace zov::remote;
using zov::remote_tls::Device;
using zov::remote_tls::Fault;
using zov::remote_tls::Result;

// Steps the follower by hand: each look() is one pass, and time moves only when a test adds to
// `t`, which serves as wall clock and monotonic clock alike. Fixture joins the clock, a scripted
// broker and a changeable LAN address to one follower, and pass() moves the clock before looking.
// The tests then read the follower's state and the broker's `calls`, where an empty entry is a
// read and an address is a publication.
struct TestClock : zov::remote_tls::Clock {
    std::uint64_t t = 1'000'000;
    std::uint64_t now() override { return t; }
    std::uint64_t mono() override { return t; }
};

// Answers reads with the record it holds and publications by taking the address,
// unpublished; or fails while `failing`.
struct TestBroker : zov::remote_tls::Broker {
    // Differs from the fixture's LAN address, so the first read finds something to publish.
    Device record{std::string("10.0.0.9"), true};
    bool failing = false;
    std::vector<std::optional<std::string>> calls;
    Result<zov::remote_tls::Binding> binding(const zov::remote_tls::Jwk&) override { return Fault{"no"}; }
    Result<zov::remote_tls::Presented> present(const std::string&) override { return Fault{"no"}; }
    Result<bool> cleanup(const std::string&) override { return Fault{"no"}; }
    Result<Device> address(const std::optional<std::string>& address) override {
        // Recorded before the failure check, so failed attempts count too.
        calls.push_back(address);
        if (failing) return Fault{"the broker isn't reachable"};
        if (address) record = Device{address, false};
        return record;
    }
};

struct Fixture {
    std::shared_ptr<TestBroker> broker = std::make_shared<TestBroker>();
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    std::optional<std::string> lan = std::string("192.168.1.20");
    // Declared last because its initialiser uses the broker and clock above. The lambda holds
    // `this`, so a Fixture must stay where it was made.
    std::shared_ptr<Address> follower = std::make_shared<Address>(
        broker, [this](const std::optional<std::string>&) { return lan; }, clock, std::nullopt);
    std::pair<bool, bool> pass(std::uint64_t seconds_later = 5) {
        clock->t += seconds_later;
        return follower->look();
    }
};

TEST(LanAddress, SettlesThenPublishesAndChecksUntilPublished) {
    Fixture f;
    // Looks fall at 0, 5 and 10 s; the address counts as settled at the third.
    f.follower->look();
    f.pass();
    EXPECT_TRUE(f.broker->calls.empty());  // not settled yet
    auto [settled, shown] = f.pass();
    EXPECT_TRUE(settled);
    // A read finds the old address, and the same pass publishes the new one.
    ASSERT_EQ(f.broker->calls.size(), 2u);
    EXPECT_EQ(f.broker->calls[0], std::nullopt);
    EXPECT_EQ(f.broker->calls[1], "192.168.1.20");
    ASSERT_TRUE(f.follower->updating());
    EXPECT_EQ(f.follower->updating()->next_try_at, f.clock->t + 30);
    f.pass();
    EXPECT_EQ(f.broker->calls.size(), 2u);  // the recheck is not due
    f.broker->record.published = true;
    f.pass(30);
    EXPECT_EQ(f.broker->calls.size(), 3u);
    EXPECT_FALSE(f.follower->updating());
    f.pass();
    EXPECT_EQ(f.broker->calls.size(), 3u);  // published: nothing more to do
}

// Every look comes 9 s after the last and finds a new address, so the settling time starts over
// each time.
TEST(LanAddress, AnAddressThatKeepsChangingNeverSettles) {
    Fixture f;
    for (int i = 0; i < 10; ++i) {
        f.lan = "192.168.1." + std::to_string(20 + i);
        f.pass(9);
    }
    EXPECT_FALSE(f.follower->following().settled);
    EXPECT_TRUE(f.broker->calls.empty());
}

// The hold doubles with each failure: 300, 600, then 1200 s. A look exactly at `hold_until` tries
// again; one second earlier, at 1199 s, it makes no call.
TEST(LanAddress, FailuresBackOffAndASuccessResets) {
    Fixture f;
    f.broker->failing = true;
    f.follower->look();
    f.pass();
    f.pass();  // settled: the first read fails
    EXPECT_EQ(f.follower->following().hold_until, f.clock->t + 300);
    f.clock->t += 300;
    f.follower->look();
    EXPECT_EQ(f.follower->following().hold_until, f.clock->t + 600);
    f.clock->t += 600;
    f.follower->look();
    EXPECT_EQ(f.follower->following().hold_until, f.clock->t + 1200);
    const std::size_t calls = f.broker->calls.size();
    f.pass(1199);
    EXPECT_EQ(f.broker->calls.size(), calls);  // held
    f.broker->failing = false;
    f.pass(1);
    EXPECT_EQ(f.follower->following().failed_calls, 0u);
    EXPECT_FALSE(f.follower->following().hold_until);
}

TEST(LanAddress, AtMostTenPublicationsAnHour) {
    Fixture f;
    Following following;
    // Ten publications from 1000 to 1540. The hold ends when the oldest is an hour old: 1000 +
    // 3600 = 4600. At that moment capped() drops it from the list, leaving nine.
    for (int i = 0; i < 10; ++i) following.updates.push_back(1000 + i * 60);
    EXPECT_TRUE(Address::capped(following, 2000));
    EXPECT_EQ(following.hold_until, 4600u);
    EXPECT_EQ(following.last_error, "The LAN address changed many times this hour: updating it later");
    EXPECT_FALSE(Address::capped(following, 4600));  // the oldest is an hour old
    EXPECT_EQ(following.updates.size(), 9u);
}

}  // namespace address_test
}  // namespace
