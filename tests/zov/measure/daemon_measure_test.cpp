// The daemon's room-measurement operations on a daemon object without a server or an
// engine: the order of the stimulus checks, what a stop always answers, the way out,
// and auditions with their lease.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "tests/support/temp_folder.h"
#include "zov/engine/control.h"
#include "zov/services/daemon.h"
#include "zov/store/sweep_preview.h"

namespace zov {
namespace {
namespace daemon_measure_test {

namespace json = korvel::json;
using namespace std::chrono_literals;

// Drives the measurement calls on a real daemon built over a temporary folder, with the state an
// engine would report written by hand. The tests set the store, the lease, the current output or a
// session through the daemon's locks, make a call, and compare the whole answer, status and text
// together. Where a request breaks several rules at once, the answer that comes back shows which
// check ran first. Time is passed in, faked or bounded, so no test sleeps through a lease.
class DaemonMeasure : public ::testing::Test {
protected:
    DaemonMeasure() : daemon(DaemonConfig{0, folder.path(), std::nullopt, std::nullopt}) {
        Store store = Store::fresh();
        // The key is the output's id, the same string a request names as its device. One output of
        // each kind lets a test choose between an allowed and a refused one.
        store.plugins.edit()["zov.outputs"] = json::Value{{"speakers", {{"name", "Speakers"}, {"kind", "speakers"}, {"correction", nullptr}}},
                                                   {"phones", {{"name", "Phones"}, {"kind", "headphones"}, {"correction", nullptr}}}};
        *daemon.store.lock() = std::move(store);
        daemon.engine.last_status.lock()->output_device = "speakers";
        EngineControl::Links links;
        // The guard is a temporary that lives until the call to f returns, so f works on the store
        // with the lock held.
        links.with_store = [this](const std::function<void(Store&, const PlanFacts&)>& f) {
            f(*daemon.store.lock(), PlanFacts{});
        };
        daemon.engine.control = std::make_unique<EngineControl>(daemon.plugins.list(), links);
    }

    // Flattens both kinds of answer into a StatusText. A request that is unexpectedly accepted
    // turns into a 200 with its JSON, so the comparison fails with a readable text instead of
    // std::get throwing.
    StatusText refusal(const measure::StimulusRequest& request) {
        Routed answer = daemon.measurement.stimulate(request);
        const auto* refused = std::get_if<StatusText>(&answer);
        return refused ? *refused : StatusText{200, json::write(std::get<json::Value>(answer))};
    }
    // A request that passes every check on the fixture's default state, so a test only changes the
    // member it is about.
    static measure::StimulusRequest play(std::string device = "speakers") {
        measure::StimulusRequest r;
        r.device = std::move(device);
        r.level_db = -30;
        r.confirmed = true;
        return r;
    }

    // Members are built in this order and destroyed in reverse: the daemon's constructor needs
    // folder.path(), and the folder must outlive the daemon.
    testing::TempFolder folder;
    Daemon daemon;
};

TEST_F(DaemonMeasure, TheStimulusChecksRunInOrder) {
    auto r = play();
    // Both the level and the confirmation are bad here, and the level is reported.
    r.level_db = NAN;
    r.confirmed = false;
    EXPECT_EQ(refusal(r), (StatusText{400, "level_db must be a number"}));

    r = play();
    // There is no lease to renew either, yet the missing confirmation answers first.
    r.confirmed = false;
    r.renew = true;
    EXPECT_EQ(refusal(r), (StatusText{409, "the user hasn't confirmed the test signal"}));
    EXPECT_EQ(refusal(play("phones")), (StatusText{409, "that output isn't the current one"}));

    // A draft is refused before the output's kind is looked at.
    daemon.engine.last_status.lock()->output_device = "phones";
    // An empty preset is enough, since it is the presence of a draft that refuses. The phones are
    // the current output now, so the request gets past the output check and would next fail on its
    // kind.
    daemon.store.lock()->draft = NamedPreset{};
    EXPECT_EQ(refusal(play("phones")), (StatusText{409, "the preset has unsaved changes: save or discard them first"}));
    daemon.store.lock()->draft.reset();
    EXPECT_EQ(refusal(play("phones")), (StatusText{409, "only an output set as speakers can be measured"}));
    // An output without a record under "zov.outputs" counts as not being speakers.
    daemon.engine.last_status.lock()->output_device = "unknown";
    EXPECT_EQ(refusal(play("unknown")).text, "only an output set as speakers can be measured");
    daemon.engine.last_status.lock()->output_device = "speakers";

    {
        // The block releases the store before the next request, which has to read it.
        auto held = daemon.store.lock();
        json::Value& record = held->plugins.edit()["zov.outputs"]["speakers"];
        // Two states count as full volume being on: the flag with a probed value of 1, and below,
        // the flag with 0 beside a "moved" record.
        record["gain_moving"] = true;
        record["gain_moving_probed"] = 1;
    }
    const StatusText full{409, "Keep full volume is on for this output: turn it off on the computer, in Settings, Outputs, to measure"};
    EXPECT_EQ(refusal(play()), full);
    {
        auto held = daemon.store.lock();
        json::Value& record = held->plugins.edit()["zov.outputs"]["speakers"];
        record["gain_moving_probed"] = 0;
        record["moved"] = json::Value{{"db", 6.0}, {"at", -10.0}};
    }
    EXPECT_EQ(refusal(play()), full);
    // The flag stays true with a probed value of 0. Without the "moved" record that no longer
    // refuses, so the requests below reach the later checks.
    daemon.store.lock()->plugins.edit()["zov.outputs"]["speakers"].erase("moved");

    // No lease was ever granted in this test, so a renewal has nothing to extend.
    r = play();
    r.renew = true;
    EXPECT_EQ(refusal(r), (StatusText{409, "the measurement ended: start a new confirmed run"}));
    // A live lease on another output is no lease for this one.
    daemon.measurement.lock()->lease = measure::Lease{"phones", measure::LeaseClock::now() + 1s};
    EXPECT_EQ(refusal(r).text, "the measurement ended: start a new confirmed run");

    r = play();
    // A new start needs no lease, so this one passes the renewal check and stops at its deadline.
    r.capture_deadline_ns = 1;  // long past
    EXPECT_EQ(refusal(r), (StatusText{409, "capture deadline expired or exceeds its short lease"}));

    // Everything holds but there is no engine to play it; the tone still gave way.
    const std::uint64_t epoch = daemon.engine.stop_epoch.load();
    // The epoch was read just before this call, so the exact step of one belongs to this request,
    // although it ends in a refusal.
    EXPECT_EQ(refusal(play()), (StatusText{503, "no audio"}));
    EXPECT_EQ(daemon.engine.stop_epoch.load(), epoch + 1);
    // A refusal leaves the lease as it was.
    EXPECT_EQ(daemon.measurement.lock()->lease->device, "phones");
}

TEST_F(DaemonMeasure, APhoneDrivenRequestNeedsTheControllersRun) {
    auto r = play();
    // Zero is still a set value, unlike an absent generation, so the controller is asked about a
    // run that it doesn't have.
    r.controller_generation = 0;
    EXPECT_EQ(refusal(r), (StatusText{409, "The phone measurement was stopped or disconnected."}));
    // Even an unconfirmed one: the controller is asked first.
    r.confirmed = false;
    EXPECT_EQ(refusal(r).text, "The phone measurement was stopped or disconnected.");
}

TEST_F(DaemonMeasure, AStopAlwaysAnswersAndTheWayOutRefusesEveryLaterStart) {
    daemon.measurement.lock()->lease = measure::Lease{"speakers", measure::LeaseClock::now() + 1s};
    // Device and level are null although a lease on the speakers was live when the stop came in.
    EXPECT_EQ(json::write(daemon.measurement.stop_stimulus(false)), R"({"device":null,"level_db":null,"lease_ms":1000})");
    EXPECT_FALSE(daemon.measurement.lock()->lease);
    EXPECT_FALSE(daemon.measurement.lock()->closing);
    daemon.measurement.stop_stimulus(true);
    auto r = play();
    r.confirmed = false;
    // The request is also unconfirmed, so the answer shows that quitting is checked ahead of the
    // confirmation.
    EXPECT_EQ(refusal(r), (StatusText{503, "zov is quitting"}));
}

TEST_F(DaemonMeasure, ADraftIsRefusedWhileASessionIsOpenOrAMeasurementLeaseIsLive) {
    const StatusText running{409, "Sweep Tune or a measurement is running: finish it before editing"};
    const NamedPreset draft = daemon.store.lock()->playing();
    // Gives the refusal, or nullopt when the draft was accepted. An accepted draft stays in the
    // store, so each success below is followed by end_draft.
    auto refused = [&] {
        Routed answer = daemon.post_draft(draft);
        return std::holds_alternative<StatusText>(answer) ? std::optional(std::get<StatusText>(answer)) : std::nullopt;
    };
    daemon.measurement.lock()->lease = measure::Lease{"speakers", measure::LeaseClock::now() + 1s};
    EXPECT_EQ(refused(), running);
    // A lease that ran out no longer holds edits off.
    daemon.measurement.lock()->lease->until = measure::LeaseClock::now() - 1ms;
    EXPECT_EQ(refused(), std::nullopt);
    daemon.end_draft(std::nullopt);

    // An open session of either kind holds edits off, with or without a tone, until it
    // lapses: the draft reconciles the session first.
    auto now = sweep_tune::Instant{} + 1000s;
    // The clock reads the local variable by reference, so adding to now moves session time without
    // waiting.
    daemon.sweep.sweep_clock = [&now] { return now; };
    *daemon.engine.current_output.lock() = "speakers";
    for (const sweep_tune::Kind kind : {sweep_tune::Kind::sweep_tune, sweep_tune::Kind::sound_check}) {
        sweep_tune::Session session;
        session.id = 7;
        session.kind = kind;
        session.device = "speakers";
        session.nonce = "0123456789abcdef";
        // Adding kSessionLease to now further down lands exactly on this deadline, and the session
        // already counts as over at that instant.
        session.deadline = now + sweep_tune::kSessionLease;
        session.mac_seen_at = now;
        auto preview = std::make_shared<sweep_tune::Preview>();
        preview->uid = "speakers";
        // The preview in the store carries the same session id, device and kind as the session
        // itself.
        preview->session = session.id;
        preview->sound_check = kind == sweep_tune::Kind::sound_check;
        daemon.store.lock()->preview = preview;
        *daemon.sweep.sessions.slot.lock() = session;
        // The slot is filled directly here, so the separate flag has to be raised by hand as well.
        daemon.sweep.sessions.session_open.store(true);
        EXPECT_EQ(refused(), running);
        now += sweep_tune::kSessionLease;
        EXPECT_EQ(refused(), std::nullopt);
        // Nothing else closed the session: posting the draft emptied the slot.
        EXPECT_FALSE(daemon.sweep.sessions.slot.lock()->has_value());
        daemon.end_draft(std::nullopt);
    }
}

TEST_F(DaemonMeasure, ARenewalIsServedWhileAWriteSavesTheStore) {
    // A capture lease lapses 80 ms after its last renewal, and a loaded disk's flush of
    // "zov.json" takes longer: a renewal reads the committed store beside the save.
    daemon.measurement.lock()->lease = measure::Lease{"speakers", measure::LeaseClock::now() + 1s};
    auto renewal = play();
    renewal.renew = true;
    // Declared outside the block on purpose. The future of std::async waits for its task when
    // destroyed, so inside the block it could wait for a thread that is itself waiting for the
    // guards.
    std::future<StatusText> answer;
    bool served = false;
    {
        auto writing = daemon.store.lock();
        // Both guards stay alive through the wait below, so the renewal has to finish while the
        // write is still in progress.
        auto saving = writing.let_readers_in();
        // The async policy forces a thread of its own. A deferred task would run only at get(),
        // after the guards were gone, and prove nothing.
        answer = std::async(std::launch::async, [&] { return refusal(renewal); });
        // Ten seconds only bounds a hang; a served renewal returns as soon as it is ready.
        served = answer.wait_for(10s) == std::future_status::ready;
    }
    EXPECT_TRUE(served) << "the renewal waited for the save";
    // Without an engine the renewal gets as far as the engine.
    EXPECT_EQ(answer.get(), (StatusText{503, "no audio"}));
}

measure::Audition band(std::string owner) { return measure::Audition{1000.0, 1.0, std::move(owner)}; }

TEST_F(DaemonMeasure, AnAuditionBelongsToItsLastPosterAndLapsesAtItsLeaseEnd) {
    // Taken before the call, so the bound of ten seconds holds however slowly the call runs.
    const auto before = std::chrono::steady_clock::now();
    Routed answer = daemon.measurement.audition(band("panel-1"));
    ASSERT_TRUE(std::holds_alternative<json::Value>(answer));
    EXPECT_EQ(json::write(std::get<json::Value>(answer)["audition"]), R"({"bandwidth":1.0,"frequency":1000.0,"owner":"panel-1"})");
    const auto until = (*daemon.measurement.audition_slot.lock())->until;
    EXPECT_GE(until, before + 10s);

    // Another owner takes it over; the first owner's end then changes nothing.
    ASSERT_TRUE(std::holds_alternative<json::Value>(daemon.measurement.audition(band("editor"))));
    // Ending with another owner's name is no error: the answer simply shows the audition that is
    // still on.
    EXPECT_EQ(daemon.measurement.end_audition("panel-1")["audition"]["owner"], "editor");
    const auto renewed = (*daemon.measurement.audition_slot.lock())->until;
    // The end instant is inclusive: one nanosecond earlier nothing lapses. The call that clears
    // the slot returns true, and later ones return false because there is nothing left to end.
    EXPECT_FALSE(daemon.measurement.audition_lapse(renewed - 1ns));
    EXPECT_TRUE(daemon.measurement.audition_lapse(renewed));
    EXPECT_FALSE(daemon.measurement.audition_slot.lock()->has_value());
    EXPECT_FALSE(daemon.measurement.audition_lapse(renewed + 1h));

    ASSERT_TRUE(std::holds_alternative<json::Value>(daemon.measurement.audition(band("editor"))));
    EXPECT_TRUE(daemon.measurement.end_audition("editor")["audition"].is_null());
}

TEST_F(DaemonMeasure, AnAuditionIsRefusedOutOfRangeForABadOwnerOrWithTheEqOff) {
    auto wide = band("a");
    wide.bandwidth = 5.01;
    EXPECT_EQ(std::get<StatusText>(daemon.measurement.audition(wide)), (StatusText{400, "audition frequency or bandwidth out of range"}));
    const StatusText owner{400, "audition owner must be 1 to 64 ASCII letters, digits or hyphens"};
    // Each name breaks one rule: empty, one character too long, an underscore, a letter outside
    // ASCII.
    for (const std::string& name : {std::string(), std::string(65, 'a'), std::string("panel_1"), std::string("pän")})
        EXPECT_EQ(std::get<StatusText>(daemon.measurement.audition(band(name))), owner) << name;
    // 63 letters and a hyphen make 64 characters, the longest owner allowed.
    EXPECT_TRUE(std::holds_alternative<json::Value>(daemon.measurement.audition(band(std::string(63, 'a') + "-"))));
    // Empties the slot, so that the last check can show that the refused audition stored nothing.
    daemon.measurement.end_audition(std::string(63, 'a') + "-");

    daemon.store.lock()->enabled = false;
    EXPECT_EQ(std::get<StatusText>(daemon.measurement.audition(band("a"))), (StatusText{409, "The EQ is off. Turn it on to isolate a band."}));
    EXPECT_FALSE(daemon.measurement.audition_slot.lock()->has_value());
}

}  // namespace daemon_measure_test
}  // namespace
}  // namespace zov
