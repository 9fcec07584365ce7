// The daemon's questions about the engine and the output, its status objects and
// device events, and the start-up guards: a held gain raise that no longer applies,
// clipping frames as a phone receives them, the status the clients see, the device
// message the plugins hear, the start cut and the end of a measurement sound.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/scripted_plugin.h"
#include "tests/support/temp_folder.h"
#include "zov/engine/start_cut.h"
#include "zov/engine/status.h"
#include "zov/services/daemon.h"

namespace zov {
namespace {
namespace engine_queries_test {

namespace json = korvel::json;
using korvel::engine::Status;

// An engine that takes every chain and plays the one the test says.
class PlayingEngine final : public ChainEngine {
public:
    Answer set_preset_on(const std::string&, const std::optional<EqPair>&,
                         std::shared_ptr<korvel::eq::StageFactory>) override {
        return {Outcome::Handed, ++handed};
    }
    bool chain_plays(std::uint64_t id) override { return id == playing.load(); }
    std::atomic<std::uint64_t> handed{0};
    std::atomic<std::uint64_t> playing{0};
};

NamedPreset bell(const std::string& id, double hz, double gain_db) {
    NamedPreset preset;
    preset.id = id;
    preset.name = id;
    preset.auto_preamp = false;
    korvel::eq::Band band;
    band.frequency = hz;
    band.gain = gain_db;
    band.q = 1.0;
    preset.preset.bands = {band};
    return preset;
}

class EngineQueries : public ::testing::Test {
protected:
    EngineQueries() : daemon(DaemonConfig{0, folder.path(), std::nullopt, std::nullopt}) {
        *daemon.store.lock() = Store::fresh();
        EngineControl::Links links;
        links.with_store = [this](const std::function<void(Store&, const PlanFacts&)>& f) {
            auto held = daemon.store.lock();
            f(*held, PlanFacts{"A", std::nullopt, std::nullopt});
        };
        daemon.engine.control = std::make_unique<EngineControl>(daemon.plugins.list(), links);
        daemon.engine.plan_facts = [] { return PlanFacts{"A", std::nullopt, std::nullopt}; };
        daemon.engine.control->set_engine(engine);
    }

    testing::TempFolder folder;
    Daemon daemon;
    std::shared_ptr<PlayingEngine> engine = std::make_shared<PlayingEngine>();
};

TEST_F(EngineQueries, AHeldRaiseIsRefusedForTheFirstCheckThatFails) {
    struct Row {
        const char* name;
        std::optional<std::string> gain_requested;
        std::string ack_output;
        std::optional<std::string> volume_device;
        std::uint64_t latest_ticket;
        std::uint64_t playing;
        std::optional<std::string> refusal;
    };
    const std::vector<Row> rows = {
        {"everything holds", std::nullopt, "A", "A", 5, 5, std::nullopt},
        {"the request is for this output", "A", "A", "A", 5, 5, std::nullopt},
        {"a request for another output", "B", "A", "A", 5, 5, "not the request's output"},
        {"every check fails: the request's output comes first", "B", "B", std::nullopt, 6, 0,
         "not the request's output"},
        {"the cut was for another output", std::nullopt, "B", "A", 5, 5, "not the output in effect"},
        {"no volume device", std::nullopt, "A", std::nullopt, 5, 5, "not the output in effect"},
        {"the volume follows another device", std::nullopt, "A", "B", 5, 5, "not the output in effect"},
        {"a newer chain was handed", std::nullopt, "A", "A", 6, 5, "a newer chain was handed"},
        {"a newer chain and nothing plays", std::nullopt, "A", "A", 6, 0, "a newer chain was handed"},
        {"the protective chain doesn't play", std::nullopt, "A", "A", 5, 4,
         "the protective chain isn't the one playing"},
    };
    for (const Row& row : rows) {
        *daemon.engine.gain_requested.lock() = row.gain_requested;
        daemon.engine.last_status.lock()->reading_uid = row.volume_device;
        daemon.engine.chain_id = row.latest_ticket;
        engine->playing = row.playing;
        auto refusal = daemon.engine.raise_holds("A", RaiseAck{row.ack_output, 5});
        if (row.refusal) {
            EXPECT_EQ(refusal, "gain moving: raise refused: " + *row.refusal) << row.name;
        } else {
            EXPECT_EQ(refusal, std::nullopt) << row.name;
        }
    }
}

TEST_F(EngineQueries, TicketZeroNeverPlays) {
    engine->playing = 0;
    EXPECT_FALSE(daemon.engine.chain_plays(0));
    engine->playing = 3;
    EXPECT_TRUE(daemon.engine.chain_plays(3));
}

TEST_F(EngineQueries, APhoneSeesClippingWithItsOwnRegionAndEveryOtherFrameAsItCame) {
    // Before any plan there is no region at all.
    EXPECT_EQ(daemon.engine.boost_region(true), nullptr);
    {
        auto store = daemon.store.lock();
        store->presets.edit().push_back(bell("loud", 1000, 6));
        store->selected = "loud";
        // The computer's open draft boosts elsewhere; phones hear the selection without it.
        store->draft = bell("loud", 4000, 9);
    }
    ASSERT_TRUE(daemon.engine.control->replan());
    ASSERT_NE(daemon.engine.boost_region(false), nullptr);
    EXPECT_NEAR(daemon.engine.boost_region(false)["peak_hz"].get<double>(), 4000, 400);

    const std::string sent = "event: clipping\ndata: {\"clipped\":3,\"region\":null}\n\n";
    const std::string phone = daemon.for_phone(sent);
    ASSERT_TRUE(phone.starts_with("event: clipping\ndata: {")) << phone;
    ASSERT_TRUE(phone.ends_with("}\n\n")) << phone;
    const json::Value data = json::parse(phone.substr(22));
    EXPECT_EQ(data["clipped"], 3);
    EXPECT_EQ(data["region"], daemon.engine.boost_region(true));
    EXPECT_NEAR(data["region"]["peak_hz"].get<double>(), 1000, 100);

    const std::vector<std::string> unchanged = {
        "event: state\nid: 4\ndata: {\"region\":null}\n\n",
        "event: clipping\ndata: {\"clipped\":3,\n\n",   // data that does not parse
        "event: clipping\ndata: 7\n\n",                  // parses, but has no members
        "event: clippings\ndata: {\"region\":null}\n\n",  // another event
        "event: clipping\n",                             // shorter than the head
    };
    for (const std::string& frame : unchanged) EXPECT_EQ(daemon.for_phone(frame), frame) << frame;
}

TEST_F(EngineQueries, TheReplanThreadPlansAfterANudgeAndEndsWhenTheNudgesClose) {
    std::thread replan([&] { daemon.replanner(); });
    // Nudges that come together make one plan.
    for (int i = 0; i < 3; ++i) daemon.engine.replan_nudges.send(Nudge{});
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (engine->handed.load() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(engine->handed.load(), 1u);
    daemon.engine.replan_nudges.close();
    replan.join();
    EXPECT_EQ(engine->handed.load(), 1u);
}

TEST_F(EngineQueries, TheDesignIsTheStoresMatchedSetting) {
    EXPECT_FALSE(daemon.design());
    daemon.store.lock()->advanced.matched = true;
    EXPECT_TRUE(daemon.design());
}

TEST(StatusObjects, IdleStatusDeviceMessageAndHealthLoads) {
    // Without an engine nothing is known, nothing runs and the reading counts as fresh.
    EXPECT_EQ(json::write(status_json(Status{})),
              R"({"available_rates":[],"clipped":0,"dac":false,"error":null,"output_device":null,"output_held":null,)"
              R"("output_name":null,"rate_note":null,"running":false,"sample_rate":null,"switch_notice":null,)"
              R"("volume_read":"fresh"})");

    Status playing;
    playing.running = true;
    playing.output_device = "usb-dac";
    playing.sample_rate = 96000;
    playing.available_rates = {44100, 96000};
    playing.volume_read = korvel::engine::VolumeRead::unread;
    const json::Value with_level = status_json(playing, json::Value{{"db", -12.5}});
    EXPECT_EQ(json::write(with_level),
              R"({"available_rates":[44100.0,96000.0],"clipped":0,"dac":false,"error":null,"level":{"db":-12.5},)"
              R"("output_device":"usb-dac","output_held":null,"output_name":null,"rate_note":null,"running":true,)"
              R"("sample_rate":96000.0,)"
              R"("switch_notice":null,"volume_read":"unread"})");

    // No name: the message still names the device.
    EXPECT_EQ(json::write(device_event("usb-dac", playing)),
              R"({"available_rates":[44100.0,96000.0],"dac":false,"device":"usb-dac","name":null,)"
              R"("sample_rate":96000.0,"type":"device"})");

    EngineHealth health;
    health.dsp_p99_ms = 2.5;
    health.dsp_max_ms = 5.0;
    for (std::optional<double> buffer : {std::optional<double>(), std::optional<double>(0.0)}) {
        health.buffer_ms = buffer;
        const json::Value h = health_json(health);
        EXPECT_EQ(h["load_pct"], nullptr);
        EXPECT_EQ(h["load_max_pct"], nullptr);
        EXPECT_EQ(h["dsp_p99_ms"], 2.5);
    }
    health.buffer_ms = 10.0;
    const json::Value h = health_json(health);
    EXPECT_DOUBLE_EQ(h["load_pct"].get<double>(), 25.0);
    EXPECT_DOUBLE_EQ(h["load_max_pct"].get<double>(), 50.0);
    std::vector<std::string> keys;
    for (const auto& item : h.items()) keys.push_back(item.key());
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_EQ(keys.size(), 23u);
}

// The device messages the scripted tone plugin heard (a write that follows a device
// message tells it the selection too).
std::vector<std::string> device_messages() {
    std::vector<std::string> devices;
    for (const std::string& m : testing::script(testing::kTone).heard)
        if (m.find(R"("type":"device")") != std::string::npos) devices.push_back(m);
    return devices;
}

TEST_F(EngineQueries, PluginsHearOfAnotherOutputButNotOfANewVolumeReading) {
    daemon.plugins.replace({testing::make_scripted<testing::kTone>()});
    testing::script(testing::kTone).heard.clear();  // what the plugin heard while made

    Status speakers;
    speakers.running = true;
    speakers.output_device = "speakers";
    speakers.output_name = "Speakers";
    speakers.sample_rate = 48000;
    speakers.reading_uid = "speakers";
    daemon.status_changed(Status{}, speakers);
    EXPECT_EQ(*daemon.engine.current_output.lock(), "speakers");
    EXPECT_EQ(daemon.engine.outputs_followed.load(), 1u);
    ASSERT_EQ(device_messages().size(), 1u);
    EXPECT_EQ(device_messages()[0], R"({"available_rates":[],"dac":false,"device":"speakers","name":"Speakers",)"
                                    R"("sample_rate":48000.0,"type":"device"})");
    EXPECT_EQ(daemon.engine.volume_device(), "speakers");

    // A new volume reading alone is no device event.
    Status read = speakers;
    read.reading_seq = 4;
    read.volume_read = korvel::engine::VolumeRead::stale;
    daemon.status_changed(speakers, read);
    EXPECT_EQ(device_messages().size(), 1u);
    EXPECT_EQ(daemon.engine.outputs_followed.load(), 1u);
    EXPECT_EQ(daemon.engine.last_status.lock()->reading_seq, 4u);

    // An older reading of the same device does not replace the newer one kept.
    Status older = read;
    older.reading_seq = 2;
    daemon.status_changed(read, older);
    EXPECT_EQ(daemon.engine.last_status.lock()->reading_seq, 4u);

    // The same output at another rate is told again.
    Status faster = read;
    faster.sample_rate = 96000;
    daemon.status_changed(read, faster);
    ASSERT_EQ(device_messages().size(), 2u);
    EXPECT_NE(device_messages()[1].find("\"sample_rate\":96000.0"), std::string::npos);

    // Without any output there is nothing to tell.
    daemon.status_changed(faster, Status{});
    EXPECT_EQ(device_messages().size(), 2u);
    EXPECT_EQ(*daemon.engine.current_output.lock(), "speakers");
}

// An engine that only listens for the spectrum reports no output, name or rate and
// does not run: the daemon follows the output it reads, tells plugins of it without a
// name or rate, and keeps the gain mover still; once the engine plays there, the
// plugins hear of it again, with its name and rate, and the mover may move.
TEST_F(EngineQueries, AnEngineThatOnlyListensIsFollowedByTheOutputItReads) {
    daemon.plugins.replace({testing::make_scripted<testing::kTone>()});
    testing::script(testing::kTone).heard.clear();
    Status listening;
    listening.reading_uid = "speakers";
    listening.available_rates = {48000};
    listening.volume = korvel::engine::Volume{-10, -60, 0, false, true, true};
    daemon.status_changed(Status{}, listening);
    EXPECT_EQ(*daemon.engine.current_output.lock(), "speakers");
    ASSERT_EQ(device_messages().size(), 1u);
    EXPECT_EQ(device_messages()[0],
              R"({"available_rates":[48000.0],"dac":false,"device":"speakers","name":null,"sample_rate":null,)"
              R"("type":"device"})");

    Status playing = listening;
    playing.running = true;
    playing.output_device = "speakers";
    playing.output_name = "Speakers";
    playing.sample_rate = 48000;
    daemon.status_changed(listening, playing);
    ASSERT_EQ(device_messages().size(), 2u);
    EXPECT_EQ(device_messages()[1],
              R"({"available_rates":[48000.0],"dac":false,"device":"speakers","name":"Speakers","sample_rate":48000.0,)"
              R"("type":"device"})");

    // Keep full volume is on and probed for the speakers, whose volume can be set.
    Store store = Store::fresh();
    store.plugins.edit()["zov.outputs"] = json::Value{{"speakers", {{"gain_moving", true}, {"gain_moving_probed", 1}}}};
    const auto listening_out = daemon.volume.gain_output(store, listening);
    const auto playing_out = daemon.volume.gain_output(store, playing);
    ASSERT_TRUE(listening_out && playing_out);
    EXPECT_FALSE(listening_out->may_move) << "nothing plays through the engine";
    EXPECT_TRUE(playing_out->may_move);
}

TEST_F(EngineQueries, WhatPluginsAskAtAnotherOutputIsOneStoreWrite) {
    daemon.plugins.replace({testing::make_scripted<testing::kDacSync>()});
    testing::Script& script = testing::script(testing::kDacSync);
    auto reply = [&](const char* text) {
        std::lock_guard lock(testing::script_mutex());
        script.reply = text;
    };
    {
        auto store = daemon.store.lock();
        store->presets.edit().push_back(bell("loud", 1000, 6));
        store->presets.edit().push_back(bell("soft", 1000, -6));
    }
    const std::uint64_t before = daemon.store.lock()->revision;
    Status speakers;
    speakers.output_device = "speakers";
    speakers.reading_uid = "speakers";

    // The first select that names another existing preset wins; a missing one and the
    // one already selected are passed over; saved settings are stored in the same write.
    reply(R"({"actions":[{"type":"select_preset","preset":"flat"},{"type":"select_preset","preset":"gone"},)"
          R"({"type":"save_settings","settings":{"remembered":true}},{"type":"select_preset","preset":"loud"},)"
          R"({"type":"select_preset","preset":"soft"}]})");
    daemon.status_changed(Status{}, speakers);
    {
        auto store = daemon.store.lock();
        EXPECT_EQ(store->selected, "loud");
        // One write for the device's answers; the plugin answers the selection told
        // after it with the same save, which a write of its own stores.
        EXPECT_EQ(store->revision, before + 2);
        EXPECT_EQ(store->plugins.edit()["dac-sync"], json::parse(R"({"remembered":true})"));
    }
    const json::Value saved = json::parse(testing::read_bytes(folder / "zov.json"));
    EXPECT_EQ(saved["selected"], "loud");

    // Nothing to select: the write still happens, the selection stays.
    reply("{}");
    Status usb = speakers;
    usb.output_device = usb.reading_uid = "usb";
    daemon.status_changed(speakers, usb);
    EXPECT_EQ(daemon.store.lock()->selected, "loud");
    EXPECT_EQ(daemon.store.lock()->revision, before + 3);

    // Told again of the same output (its rate changed), a plugin's choice is passed over:
    // it may come from a memory the user's latest choice has not reached yet. Its saved
    // settings are still stored.
    reply(R"({"actions":[{"type":"select_preset","preset":"soft"},)"
          R"({"type":"save_settings","settings":{"remembered":"again"}}]})");
    Status faster = usb;
    faster.sample_rate = 96000.0;
    daemon.status_changed(usb, faster);
    {
        auto store = daemon.store.lock();
        EXPECT_EQ(store->selected, "loud");
        EXPECT_EQ(store->plugins.edit()["dac-sync"], json::parse(R"({"remembered":"again"})"));
    }
    // Back on the speakers, the choice is taken.
    daemon.status_changed(faster, speakers);
    EXPECT_EQ(daemon.store.lock()->selected, "soft");
    reply("{}");
}

TEST_F(EngineQueries, EndingMeasuringStopsOnlyWhatSounds) {
    // Nothing sounds: the epoch stays.
    {
        auto slot = daemon.measurement.end_measuring();
        EXPECT_FALSE(slot->lease.has_value());
    }
    EXPECT_EQ(daemon.engine.stop_epoch.load(), 0u);

    // A Sweep Tune tone sounds: stopped once.
    daemon.engine.tone_sounding = true;
    daemon.measurement.end_measuring();
    EXPECT_EQ(daemon.engine.stop_epoch.load(), 1u);
    EXPECT_FALSE(daemon.engine.tone_sounding.load());

    // A room measurement holds the slot: the lease ends; with no engine there is no
    // stimulus to stop.
    daemon.measurement.lock()->lease = measure::Lease{"speakers", measure::LeaseClock::now() + std::chrono::seconds(1)};
    {
        auto slot = daemon.measurement.end_measuring();
        EXPECT_FALSE(slot->lease.has_value());
    }
    EXPECT_EQ(daemon.engine.stop_epoch.load(), 1u);
}

// A store whose output records hold raises left from a previous run.
Store raised(const json::Value& outputs) {
    Store store = Store::fresh();
    store.plugins.edit()["zov.outputs"] = outputs;
    return store;
}

TEST(StartCut, TheFirstAudioIsCutByTheLargestRaiseThatStays) {
    std::vector<std::string> tried;
    auto never = [&](Store&, const std::string& uid, const gain_move::Moved&) {
        tried.push_back(uid);
        return false;
    };
    auto always = [&](Store&, const std::string& uid, const gain_move::Moved&) {
        tried.push_back(uid);
        return true;
    };

    // An unreadable state file: 12 dB, and no output is looked at.
    Store store = raised(json::parse(R"({"a":{"moved":{"db":6,"at":-3}}})"));
    StartCut cut = start_cut(store, true, never);
    EXPECT_EQ(cut.cut_db, 12.0);
    EXPECT_TRUE(cut.raised.empty());
    EXPECT_TRUE(tried.empty());

    // One output raised 6 dB that won't come down; then the same when it does.
    cut = start_cut(store, false, never);
    EXPECT_EQ(cut.cut_db, 6.0);
    ASSERT_EQ(cut.raised.size(), 1u);
    EXPECT_EQ(cut.raised[0].uid, "a");
    EXPECT_EQ(cut.raised[0].moved, (gain_move::Moved{6, -3, false}));
    cut = start_cut(store, false, always);
    EXPECT_EQ(cut.cut_db, 0.0);
    EXPECT_TRUE(cut.raised.empty());

    // Two raises, neither lowered: the larger one, outputs in UID order; the array
    // form reads too, and unreadable or empty records are no raise.
    tried.clear();
    store = raised(json::parse(R"({"z":{"moved":[9,-1]},"b":{"moved":{"db":3,"at":-9,"muted_by_zov":true}},)"
                               R"("c":{"moved":null},"d":{"moved":{"db":"9","at":0}},"e":{"kind":"speakers"}})"));
    cut = start_cut(store, false, never);
    EXPECT_EQ(cut.cut_db, 9.0);
    EXPECT_EQ(tried, (std::vector<std::string>{"b", "z"}));
    ASSERT_EQ(cut.raised.size(), 2u);
    EXPECT_EQ(cut.raised[0].moved, (gain_move::Moved{3, -9, true}));
    EXPECT_EQ(cut.raised[1].moved, (gain_move::Moved{9, -1, false}));

    // What stays is the raise the record holds after the attempt.
    auto partly = [](Store& s, const std::string& uid, const gain_move::Moved&) {
        s.plugins.edit()["zov.outputs"][uid]["moved"] = json::parse(R"({"db":2.5,"at":-4})");
        return false;
    };
    store = raised(json::parse(R"({"a":{"moved":{"db":6,"at":-3}}})"));
    cut = start_cut(store, false, partly);
    EXPECT_EQ(cut.cut_db, 2.5);
}

}  // namespace engine_queries_test
}  // namespace
}  // namespace zov
