// Leases of the temporary presets, looked at with instants the test chooses: a lease
// runs out at its deadline, not before, and a renewal between the read of a deadline
// and the end of the holding keeps the holding.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "tests/support/temp_folder.h"
#include "zov/leases/lapse_timer.h"
#include "zov/services/daemon.h"

namespace zov {
namespace {
namespace lapse_test {

using namespace std::chrono_literals;

NamedPreset preset(const std::string& id, double global_db) {
    NamedPreset out;
    out.id = id;
    out.name = id;
    out.preset.global = global_db;
    return out;
}

class Lapse : public ::testing::Test {
protected:
    Lapse() : daemon(DaemonConfig{0, folder.path(), std::nullopt, std::nullopt}) {
        Store store = Store::fresh();
        store.presets = {preset("mine", 0.0)};
        store.selected = "mine";
        *daemon.store.lock() = std::move(store);
    }

    testing::TempFolder folder;
    Daemon daemon;
    const LeaseInstant t0 = LeaseClock::now();
};

TEST_F(Lapse, AKindWithoutDeadlineNeverLapses) {
    daemon.store.lock()->stand_in = preset("mine", -3.0);
    for (LeaseKind kind : {LeaseKind::Compare, LeaseKind::Trial, LeaseKind::Draft})
        EXPECT_FALSE(daemon.lapse(kind, t0 + 1h));
    EXPECT_TRUE(daemon.store.lock()->stand_in);
}

TEST_F(Lapse, TheComparisonEndsAtItsDeadlineAndNotBefore) {
    daemon.store.lock()->stand_in = preset("mine", -3.0);
    daemon.leases.set_deadline(LeaseKind::Compare, t0 + lease_length(LeaseKind::Compare));
    EXPECT_FALSE(daemon.lapse(LeaseKind::Compare, t0 + 2999ms));
    EXPECT_TRUE(daemon.store.lock()->stand_in);
    // An instant equal to the deadline counts as run out.
    EXPECT_TRUE(daemon.lapse(LeaseKind::Compare, t0 + 3s));
    EXPECT_FALSE(daemon.store.lock()->stand_in);
    EXPECT_FALSE(daemon.leases.deadline(LeaseKind::Compare));
    // Already off: the lapse finds no deadline.
    EXPECT_FALSE(daemon.lapse(LeaseKind::Compare, t0 + 4s));
}

TEST_F(Lapse, ADraftRenewedAfterTheDeadlineWasReadStaysOpen) {
    daemon.store.lock()->draft = preset("mine", -2.0);
    const LeaseInstant read = t0 + 10s;
    daemon.leases.set_deadline(LeaseKind::Draft, read);
    // A post renews the draft between the lapse's read and its end.
    daemon.leases.set_deadline(LeaseKind::Draft, t0 + 15s);
    EXPECT_FALSE(daemon.end_draft(read).first);
    EXPECT_TRUE(daemon.store.lock()->draft);
    EXPECT_FALSE(daemon.lapse(LeaseKind::Draft, t0 + 14s));
    EXPECT_TRUE(daemon.lapse(LeaseKind::Draft, t0 + 15s));
    EXPECT_FALSE(daemon.store.lock()->draft);
    EXPECT_FALSE(daemon.leases.deadline(LeaseKind::Draft));
}

TEST_F(Lapse, TheTrialEndsThroughItsOwnersEnding) {
    daemon.leases.set_deadline(LeaseKind::Trial, t0 + 3s);
    // No owner yet: the lease runs out without effect.
    EXPECT_FALSE(daemon.lapse(LeaseKind::Trial, t0 + 3s));
    int ended = 0;
    daemon.leases.end_trial = [&] { return ++ended == 1; };
    EXPECT_FALSE(daemon.lapse(LeaseKind::Trial, t0 + 2s));
    EXPECT_TRUE(daemon.lapse(LeaseKind::Trial, t0 + 3s));
    EXPECT_EQ(ended, 1);
}

TEST(LapseTimer, TakesTheLookAskedForOnceItsInstantCame) {
    const auto t = LapseTimer::Clock::now();
    EXPECT_FALSE(LapseTimer::due(std::nullopt, t));
    EXPECT_FALSE(LapseTimer::due(t + 1ms, t));
    EXPECT_TRUE(LapseTimer::due(t, t));
    EXPECT_TRUE(LapseTimer::due(t - 1ms, t));
}

}  // namespace lapse_test
}  // namespace
}  // namespace zov
