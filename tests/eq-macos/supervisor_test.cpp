#include <gtest/gtest.h>

#include "eq-macos/supervisor/listeners.h"
#include "eq-macos/supervisor/system_eq.h"
#include "platform/audio/simulated_server.h"
#include "platform/audio/world.h"
#include "tests/eq-macos/fake_work.h"

namespace korvel::engine {
namespace {
namespace supervisor_test {

using namespace std::chrono_literals;
using audio::Instant;
using audio::SimulatedServer;
using testing::FakeWork;

// A handle on a manual-clock world with one speaker and a second output.
struct Rig {
    std::shared_ptr<SimulatedServer> server = std::make_shared<SimulatedServer>(SimulatedServer::Mode::manual);
    FakeWork* work = nullptr;
    std::shared_ptr<SystemEq> eq;
    Instant t0;
    std::vector<Status> statuses;  // written by the supervisor thread; read after settle
    int app_reports = 0;

    explicit Rig(FakeWork::Knobs knobs = {}) {
        server->add_device(audio::default_speakers());
        auto usb = audio::default_speakers();
        usb.uid = "usb";
        usb.name = "USB";
        server->add_device(usb);
        server->settle();
        SERVICE_RESTARTED = false;
        SystemEq::Config config;
        config.server = server;
        config.work = [this, knobs](Supervised& s) {
            auto w = std::make_unique<FakeWork>(s);
            w->set(knobs);
            work = w.get();
            return w;
        };
        config.on_status = [this](const Status& s) { statuses.push_back(s); };
        config.on_apps = [this](const std::vector<apps::App>&) { app_reports++; };
        t0 = server->clock().now();
        auto made = SystemEq::create(std::move(config));
        eq = std::get<std::shared_ptr<SystemEq>>(made);
        server->settle();
    }
    ~Rig() {
        if (eq) eq->stop();
    }
    // Milliseconds since creation of each instant.
    std::vector<long> ms(const std::vector<Instant>& at) const {
        std::vector<long> out;
        for (auto i : at) out.push_back(static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(i - t0).count()));
        return out;
    }
    void send(Msg m) { eq->supervised().sender->send(m); }
    void advance_to(std::chrono::milliseconds since_start) {
        server->advance(t0 + since_start - server->clock().now());
    }
};

TEST(Supervisor, TheFirstBuildComesOnlyAfterTheSettle) {
    Rig rig;
    rig.advance_to(99ms);
    EXPECT_TRUE(rig.work->get_log().reconciles.empty());
    rig.advance_to(100ms);
    EXPECT_EQ(rig.ms(rig.work->get_log().reconciles), std::vector<long>{100});
    auto out = rig.work->get_log().outputs.at(0);
    EXPECT_EQ(out.device(), rig.server->device_id("speakers"));
    // The look handed to the reconcile carries the output's rate and offered rates;
    // no engine runs, so nothing of an aggregate.
    EXPECT_EQ(out.output_rate(), 48000.0);
    EXPECT_EQ(out.available_rates, std::vector<double>{48000.0});
    EXPECT_FALSE(out.dac);
    EXPECT_FALSE(out.inputs.has_value());
    EXPECT_FALSE(out.aggregate_rate.has_value());
}

TEST(Supervisor, ABurstOfChangesGivesOneReconcileAndAReconcileSkipsTheSettle) {
    Rig rig;
    rig.advance_to(1000ms);
    rig.server->set_default_output("usb");
    rig.server->set_default_output("speakers");
    rig.server->set_default_output("usb");
    rig.server->settle();
    EXPECT_EQ(OUTPUT_CHANGED_AT.load(), static_cast<std::uint64_t>((rig.t0 + 1000ms).time_since_epoch().count()));
    rig.advance_to(1099ms);
    EXPECT_EQ(rig.ms(rig.work->get_log().reconciles), (std::vector<long>{100}));
    rig.advance_to(1500ms);
    EXPECT_EQ(rig.ms(rig.work->get_log().reconciles), (std::vector<long>{100, 1100}));
    EXPECT_EQ(rig.work->get_log().outputs.back().device(), rig.server->device_id("usb"));

    // A Changed and a Reconcile in the same wake reconcile at once. The hold keeps
    // the supervisor from waking on the Changed before the Reconcile is queued.
    rig.server->manual_clock().hold();
    rig.send(Msg::Changed);
    rig.send(Msg::Reconcile);
    rig.server->manual_clock().release();
    rig.server->settle();
    EXPECT_EQ(rig.ms(rig.work->get_log().reconciles), (std::vector<long>{100, 1100, 1500}));

    // A change that comes while the engine is silenced for one already (a reconcile ran
    // as it came) is acted on at once: the settle would only lengthen the silence.
    FakeWork::Knobs silenced = rig.work->get_knobs();
    silenced.silenced_for_change = true;
    rig.work->set(silenced);
    rig.server->set_default_output("speakers");
    rig.server->settle();
    EXPECT_EQ(rig.ms(rig.work->get_log().reconciles), (std::vector<long>{100, 1100, 1500, 1500}));
    EXPECT_EQ(rig.work->get_log().outputs.back().device(), rig.server->device_id("speakers"));
}

TEST(Supervisor, AnAudioServerRestartReconcilesAtOnceAndListensAgain) {
    Rig rig;
    rig.advance_to(1000ms);
    rig.server->restart();
    rig.server->settle();
    auto log = rig.work->get_log();
    EXPECT_EQ(rig.ms(log.reconciles), (std::vector<long>{100, 1000}));
    EXPECT_EQ(log.restarts_forgotten, 1);
    EXPECT_FALSE(SERVICE_RESTARTED);
    EXPECT_EQ(log.outputs.back().device(), rig.server->device_id("speakers"));
    // The default output, the process list, the restart and the unlinked players.
    EXPECT_EQ(rig.server->census().system_listeners, 4u);
    // The listeners added again still work: a new default output reconciles.
    rig.server->set_default_output("usb");
    rig.advance_to(1100ms);
    EXPECT_EQ(rig.ms(rig.work->get_log().reconciles), (std::vector<long>{100, 1000, 1100}));
}

TEST(Supervisor, ThePeriodicCheckRunsEveryFiveSecondsAndAfterTheMachineSlept) {
    Rig rig;
    rig.advance_to(10'200ms);
    auto log = rig.work->get_log();
    EXPECT_EQ(rig.ms(log.reconciles), std::vector<long>{100}) << "nothing changed, nothing to reconcile";
    // Each check reads the default output twice and observes it once.
    EXPECT_EQ(rig.ms(log.observes), (std::vector<long>{100, 5100, 10100}));

    // The volume moved without a notification: the next check reconciles at once.
    auto knobs = rig.work->get_knobs();
    knobs.volume.db = -10;
    rig.work->set(knobs);
    rig.advance_to(15'100ms);
    EXPECT_EQ(rig.ms(rig.work->get_log().reconciles), (std::vector<long>{100, 15100}));

    // The wall clock ran 3 s ahead of the monotonic one: the first wake checks.
    rig.advance_to(16'000ms);
    rig.server->manual_clock().jump_wall(3s);
    rig.send(Msg::Hush);
    rig.server->settle();
    EXPECT_EQ(rig.ms(rig.work->get_log().observes).back(), 16000);
}

TEST(Supervisor, FailingReconcilesRepeatUntilOneSucceeds) {
    FakeWork::Knobs failing;
    failing.fail = true;
    Rig rig(failing);
    rig.advance_to(5'000ms);
    // Each retry falls due 2 s after the last reconcile and settles 100 ms first.
    EXPECT_EQ(rig.ms(rig.work->get_log().reconciles), (std::vector<long>{100, 2200, 4300}));
    rig.work->set({});
    rig.advance_to(12'000ms);
    EXPECT_EQ(rig.ms(rig.work->get_log().reconciles), (std::vector<long>{100, 2200, 4300, 6400}));
    std::lock_guard lock(rig.eq->supervised().retry_at.mutex);
    EXPECT_FALSE(rig.eq->supervised().retry_at.value.has_value());
}

TEST(Supervisor, WakesWithoutFlagsFollowUpButDoNotReconcile) {
    Rig rig;
    rig.advance_to(1000ms);
    auto before = rig.work->get_log();
    rig.send(Msg::Hush);
    rig.server->settle();
    rig.send(Msg::Chain);
    rig.server->settle();
    auto after = rig.work->get_log();
    EXPECT_EQ(after.reconciles.size(), before.reconciles.size());
    EXPECT_EQ(after.apps_passes.size(), before.apps_passes.size());
    EXPECT_EQ(after.follows.size(), before.follows.size() + 2);
    EXPECT_EQ(after.refreshes.size(), before.refreshes.size() + 2);

    // A pending hand-off makes the loop look every 20 ms.
    auto knobs = rig.work->get_knobs();
    knobs.handoff_pending = true;
    rig.work->set(knobs);
    rig.send(Msg::Chain);
    rig.server->settle();
    auto start = rig.work->get_log().refreshes.size();
    rig.advance_to(1100ms);
    EXPECT_EQ(rig.work->get_log().refreshes.size() - start, 5u);
}

TEST(Supervisor, AppsMessagesRunTheAppsPassWhichMayAskForAReconcile) {
    Rig rig;
    rig.advance_to(1000ms);
    audio::ProcessSpec app;
    app.pid = 900;
    rig.server->add_process(app);  // the process-list listener sends Apps
    rig.server->settle();
    EXPECT_EQ(rig.ms(rig.work->get_log().apps_passes), std::vector<long>{1000});
    EXPECT_EQ(rig.work->get_log().reconciles.size(), 1u);
    auto knobs = rig.work->get_knobs();
    knobs.apps_need_reconcile = true;
    rig.work->set(knobs);
    rig.send(Msg::Rate);
    rig.server->settle();
    EXPECT_EQ(rig.ms(rig.work->get_log().reconciles), (std::vector<long>{100, 1000}));
}

TEST(Supervisor, TheLevelingHoldEndsTheWaitAsAChange) {
    Rig rig;
    rig.advance_to(1000ms);
    auto& sup = rig.eq->supervised();
    sup.leveled = true;
    {
        std::lock_guard lock(sup.leveling_at.mutex);
        sup.leveling_at.value = rig.t0 + 1700ms;
    }
    rig.send(Msg::Hush);
    rig.advance_to(1799ms);
    EXPECT_EQ(rig.ms(rig.work->get_log().reconciles), std::vector<long>{100});
    rig.advance_to(1800ms);
    EXPECT_EQ(rig.ms(rig.work->get_log().reconciles), (std::vector<long>{100, 1800}));
}

TEST(Supervisor, StopEndsTheLoopEvenDuringTheSettleAndOnlyOnce) {
    Rig rig;
    rig.advance_to(50ms);  // the first settle is under way
    rig.eq->stop();
    EXPECT_TRUE(rig.work->get_log().reconciles.empty());
    EXPECT_EQ(rig.work->get_log().teardowns, 1);
    EXPECT_EQ(rig.server->census().system_listeners, 0u);
    rig.eq->stop();
    EXPECT_EQ(rig.work->get_log().teardowns, 1);
    // A notification after the stop finds nobody and changes nothing: a new default
    // output, a player the session manager links to no output.
    rig.server->set_late_delivery(true);
    rig.server->set_default_output("usb");
    audio::ProcessSpec unlinked;
    unlinked.pid = 4242;
    unlinked.unlinked = true;
    rig.server->add_process(unlinked);
    rig.server->advance(1s);
    EXPECT_EQ(rig.server->census().system_listeners, 0u);
    EXPECT_TRUE(rig.work->get_log().reconciles.empty());
}

TEST(Supervisor, TheAudioWatchLooksEveryQuarterSecond) {
    Rig rig;
    rig.advance_to(1000ms);
    EXPECT_EQ(rig.ms(rig.work->get_log().looks), (std::vector<long>{250, 500, 750, 1000}));
}

TEST(Supervisor, AnAudioWatchWithNothingToFollowSleepsUntilTheSupervisorsNextPass) {
    FakeWork::Knobs resting;
    resting.at_rest = true;
    Rig rig(resting);
    // It rests after its first look; the first reconcile (at 100 ms) came before it.
    rig.advance_to(3000ms);
    EXPECT_EQ(rig.ms(rig.work->get_log().looks), std::vector<long>{250});
    // A message's pass wakes it at once, the periodic check's pass (5 s after the
    // last reconcile) too.
    rig.send(Msg::Apps);
    rig.advance_to(3001ms);
    rig.advance_to(5100ms);
    EXPECT_EQ(rig.ms(rig.work->get_log().looks), (std::vector<long>{250, 3000, 5100}));
    // Something to follow again: it looks every quarter second.
    rig.advance_to(5200ms);
    rig.work->set(FakeWork::Knobs{});
    rig.send(Msg::Hush);
    rig.advance_to(6000ms);
    EXPECT_EQ(rig.ms(rig.work->get_log().looks), (std::vector<long>{250, 3000, 5100, 5200, 5450, 5700, 5950}));
    // The handle's stop ends a resting watch too.
    rig.work->set(resting);
    rig.advance_to(7000ms);
    rig.eq->stop();
    EXPECT_EQ(rig.work->get_log().teardowns, 1);
}

TEST(Supervisor, AnAudioWatchOverAnEngineThatPlaysSteadilySleepsUntilItsNextLookIsDue) {
    FakeWork::Knobs steady;
    steady.steady_for = 1s;
    Rig rig(steady);
    rig.advance_to(4000ms);
    EXPECT_EQ(rig.ms(rig.work->get_log().looks), (std::vector<long>{250, 1250, 2250, 3250}));
    // A pass of the supervisor (a message's, then the periodic check's) wakes it at once.
    rig.send(Msg::Apps);
    rig.advance_to(4001ms);
    rig.advance_to(5500ms);
    EXPECT_EQ(rig.ms(rig.work->get_log().looks), (std::vector<long>{250, 1250, 2250, 3250, 4000, 5000, 5100}));
    // Something under way again: it looks every quarter second.
    rig.work->set(FakeWork::Knobs{});
    rig.send(Msg::Hush);
    rig.advance_to(6200ms);
    EXPECT_EQ(rig.ms(rig.work->get_log().looks),
              (std::vector<long>{250, 1250, 2250, 3250, 4000, 5000, 5100, 5500, 5750, 6000}));
    // The handle's stop ends a watch that sleeps until its next look too.
    rig.work->set(steady);
    rig.advance_to(7000ms);
    rig.eq->stop();
    EXPECT_EQ(rig.work->get_log().teardowns, 1);
}

}  // namespace supervisor_test
}  // namespace
}  // namespace korvel::engine
