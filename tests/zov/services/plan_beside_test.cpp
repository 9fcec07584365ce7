// Chains handed while a store write is flushing its file. The engine's re-plans (it
// plays on another output now, then on a third): the chain for each new output is
// handed before the flush ends, and once the write is over the store it left plays
// there; a chain never follows a newer store's. A plugin's settings: heard before the
// flush ends, through the instance the write puts in the plugin list, which a failed
// save leaves as it was.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "korvel-host/builtin.h"
#include "korvel-host/load.h"
#include "tests/support/scripted_plugin.h"
#include "tests/support/temp_folder.h"
#include "tests/support/whole_file_steps.h"
#include "zov/plugins/settings.h"
#include "zov/services/daemon.h"
#include "zov/services/engine_links.h"
#include "zov/store/sync_writes.h"

namespace zov {
namespace {
namespace plan_beside_test {

using namespace std::chrono_literals;

constexpr auto kLongWait = 10s;

// Holds the next flush of a whole-file write, once armed, until it is let go.
struct FlushHold {
    std::mutex lock;
    std::condition_variable changed;
    bool armed = false;    // guarded by lock
    bool holding = false;  // guarded by lock
};
FlushHold HOLD;

int hold_flush(const char* step) {
    if (std::strcmp(step, "flushing") != 0) return 0;
    std::unique_lock guard(HOLD.lock);
    if (!HOLD.armed) return 0;
    HOLD.armed = false;
    HOLD.holding = true;
    HOLD.changed.notify_all();
    HOLD.changed.wait(guard, [] { return !HOLD.holding; });
    return 0;
}

// Arms the hold for one write and lets go of it however the test ends.
class HeldFlush {
public:
    HeldFlush() {
        {
            std::lock_guard guard(HOLD.lock);
            HOLD.armed = true;
            HOLD.holding = false;
        }
        testing::whole_file_watcher.store(&hold_flush);
    }
    HeldFlush(const HeldFlush&) = delete;
    HeldFlush& operator=(const HeldFlush&) = delete;
    ~HeldFlush() {
        let_go();
        testing::whole_file_watcher.store(nullptr);
    }
    // Whether a write got to its flush and is held there.
    bool held() {
        std::unique_lock guard(HOLD.lock);
        return HOLD.changed.wait_for(guard, kLongWait, [] { return HOLD.holding; });
    }
    void let_go() {
        std::lock_guard guard(HOLD.lock);
        HOLD.armed = false;
        HOLD.holding = false;
        HOLD.changed.notify_all();
    }
};

// A chain as the test names it: the frequency of its first band, or "neutral".
std::string name_of(const std::optional<EqPair>& chain) {
    if (!chain || chain->first.bands.empty()) return "neutral";
    return std::to_string(static_cast<int>(chain->first.bands.front().frequency)) + " Hz";
}

// An engine that plays every chain handed, and keeps them in order.
class KeepingEngine final : public ChainEngine {
public:
    struct Handed {
        std::string uid;
        std::string chain;
        const korvel::eq::StageFactory* limiter = nullptr;  // the limiter's instance; none when it is off
    };
    Answer set_preset_on(const std::string& uid, const std::optional<EqPair>& chain,
                         std::shared_ptr<korvel::eq::StageFactory> limiter) override {
        std::lock_guard guard(lock_);
        handed_.push_back({uid, name_of(chain), limiter.get()});
        changed_.notify_all();
        return {Outcome::Handed, handed_.size()};
    }
    bool chain_plays(std::uint64_t id) override {
        std::lock_guard guard(lock_);
        return id == handed_.size();
    }
    // The chains handed on `uid`, once there are `count` of them (or the wait ran out).
    std::vector<std::string> on(const std::string& uid, std::size_t count) {
        std::unique_lock guard(lock_);
        changed_.wait_for(guard, kLongWait, [&] { return on_locked(uid).size() >= count; });
        return on_locked(uid);
    }
    // Every chain handed, once there are `count` of them (or the wait ran out).
    std::vector<Handed> all(std::size_t count) {
        std::unique_lock guard(lock_);
        changed_.wait_for(guard, kLongWait, [&] { return handed_.size() >= count; });
        return handed_;
    }
    std::optional<Handed> last() {
        std::lock_guard guard(lock_);
        if (handed_.empty()) return std::nullopt;
        return handed_.back();
    }

private:
    std::vector<std::string> on_locked(const std::string& uid) const {
        std::vector<std::string> chains;
        for (const Handed& h : handed_)
            if (h.uid == uid) chains.push_back(h.chain);
        return chains;
    }
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Handed> handed_;  // guarded by lock_
};

NamedPreset one_band(const std::string& id, double hz) {
    NamedPreset preset;
    preset.id = preset.name = id;
    preset.auto_preamp = false;
    korvel::eq::Band band;
    band.frequency = hz;
    band.gain = -3.0;
    band.q = 1.0;
    preset.preset.bands = {band};
    return preset;
}

// A daemon with engine control as it starts (the gain mover in every hand-off), its
// "replan" thread running, and an output the test moves.
class Rig {
public:
    Rig() : daemon(DaemonConfig{0, folder.path(), std::nullopt, std::nullopt}) {
        {
            auto store = daemon.store.lock();
            *store = Store::fresh();
            store->presets.edit() = {one_band("low", 200), one_band("high", 4000)};
            store->selected = "low";
        }
        EngineControl::Links links = engine_links(daemon.store, daemon.engine, daemon.measurement, daemon.volume,
                                                  daemon.meters.meter);
        links.with_store = [this](const std::function<void(Store&, const PlanFacts&)>& f) {
            auto held = daemon.store.lock();
            f(*held, facts());
        };
        daemon.engine.control = std::make_unique<EngineControl>(daemon.plugins.list(), links);
        daemon.engine.plan_facts = [this] { return facts(); };
        daemon.engine.control->set_engine(engine);
        replanning = std::thread([this] { daemon.replanner(); });
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;
    ~Rig() { stop_replanning(); }

    void move_to(const std::string& uid) {
        {
            std::lock_guard guard(output_lock);
            output = uid;
        }
        daemon.engine.replan_nudges.send(Nudge{});
    }
    void stop_replanning() {
        if (!replanning.joinable()) return;
        daemon.engine.replan_nudges.close();
        replanning.join();
    }

    testing::TempFolder folder;
    Daemon daemon;
    std::shared_ptr<KeepingEngine> engine = std::make_shared<KeepingEngine>();

private:
    PlanFacts facts() {
        std::lock_guard guard(output_lock);
        return PlanFacts{output, std::nullopt, std::nullopt};
    }
    std::mutex output_lock;
    std::string output = "A";  // guarded by output_lock
    std::thread replanning;
};

TEST(PlanBeside, ANewOutputGetsItsChainWhileAWriteFlushesAndTheWritesStorePlaysThereOnceItEnds) {
    struct Row {
        const char* name;
        bool gain_setting;  // the write changes the filter design too: planned once committed
        bool save_fails;    // the held save fails once let go (its temporary file is gone)
        std::vector<std::string> while_held;  // the chains handed on each new output while the flush is held
        std::vector<std::string> after;       // every chain handed on the last one once the write is over
    };
    const std::vector<Row> rows = {
        {"a selection, planned ahead of its save: the new output plays the store being saved", false, false, {"4000 Hz"},
         {"4000 Hz"}},
        {"a selection with a gain setting, planned once committed: the committed store plays first", true, false,
         {"200 Hz"}, {"200 Hz", "4000 Hz"}},
        {"a selection whose save fails: the committed store is planned again after", false, true, {"4000 Hz"},
         {"4000 Hz", "200 Hz"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        HeldFlush hold;
        std::optional<Routed> outcome;
        std::thread writer([&] {
            outcome = rig.daemon.store.update(Change{[&](Store& next) -> Routed {
                                                         next.selected = "high";
                                                         if (row.gain_setting) next.advanced.matched = !next.advanced.matched;
                                                         return next.state();
                                                     },
                                                     false, nullptr});
        });
        const bool held = hold.held();
        EXPECT_TRUE(held) << "the write never got to its flush";
        // The output changes twice during the flush: the second change is heard too.
        for (const std::string output : {"B", "C"}) {
            rig.move_to(output);
            if (held) {
                EXPECT_EQ(rig.engine->on(output, row.while_held.size()), row.while_held) << output;
            }
        }
        if (row.save_fails) std::filesystem::remove(rig.folder / "zov.json.tmp");
        hold.let_go();
        writer.join();
        ASSERT_TRUE(outcome);
        EXPECT_EQ(refused(*outcome), row.save_fails);
        rig.stop_replanning();
        EXPECT_EQ(rig.engine->on("C", row.after.size()), row.after);
        const auto last = rig.engine->last();
        ASSERT_TRUE(last);
        EXPECT_EQ(last->uid, "C");
        // What the newest plan found is what the daemon shows.
        EXPECT_EQ(rig.daemon.engine.control->handed_ticket(), rig.daemon.engine.control->plans_started());
    }
}

TEST(PlanBeside, APluginsSettingsAreHeardWhileTheirWriteFlushes) {
    // Which limiter instance a chain plays: none, the one loaded before the write, or
    // the fresh one the write configured.
    enum class Limiter { Off, Running, Fresh };
    struct Row {
        const char* name;
        const char* id;
        bool limiter_stored_on;  // the limiter's "enabled" before the write
        json::Value patch;
        bool save_fails;      // the held save fails once let go (its temporary file is gone)
        Limiter while_held;   // in the chain handed before the flush is let go
        Limiter after;        // in the last chain handed once the write is over
        bool synced = false;  // written as a synced setting, from another computer
    };
    const std::vector<Row> rows = {
        {"the limiter switched off", "limiter", true, {{"enabled", false}}, false, Limiter::Off, Limiter::Off},
        {"the limiter switched on", "limiter", false, {{"enabled", true}}, false, Limiter::Fresh, Limiter::Fresh},
        {"a tone's tilt, configured in place", testing::kTone, true, {{"tilt", 2}}, false, Limiter::Running,
         Limiter::Running},
        {"the limiter switched off by a save that fails: the committed store plays again with the loaded limiter",
         "limiter", true, {{"enabled", false}}, true, Limiter::Off, Limiter::Running},
        {"the limiter switched on from another computer", "limiter", false, {{"enabled", true}}, false, Limiter::Fresh,
         Limiter::Fresh, true},
        {"the limiter switched off from another computer", "limiter", true, {{"enabled", false}}, false, Limiter::Off,
         Limiter::Off, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        std::vector<PluginHandle> loaded{testing::make_scripted<testing::kTone>()};
        for (const korvel_host::Api* table : korvel_host::builtin_tables()) loaded.push_back(korvel_host::builtin(*table));
        rig.daemon.plugins.replace(loaded);
        const PluginHandle limiter = std::get<PluginHandle>(rig.daemon.plugins.find("limiter"));
        const PluginHandle running = std::get<PluginHandle>(rig.daemon.plugins.find(row.id));
        json::Value stored;
        {
            auto store = rig.daemon.store.lock();
            json::Value& settings = store->plugins.edit()["limiter"];
            settings["enabled"] = row.limiter_stored_on;
            ASSERT_TRUE(limiter->configure(settings));
            stored = store->plugins->count(row.id) != 0 ? store->plugins->at(row.id) : json::Value::object();
        }
        ASSERT_TRUE(rig.daemon.engine.control->replan());
        ASSERT_EQ(rig.engine->all(1).size(), 1u);

        auto in_chain = [&](const KeepingEngine::Handed& handed) {
            if (handed.limiter == nullptr) return Limiter::Off;
            return handed.limiter == static_cast<korvel::eq::StageFactory*>(limiter.get()) ? Limiter::Running
                                                                                            : Limiter::Fresh;
        };
        HeldFlush hold;
        std::optional<Routed> outcome;
        std::optional<SyncWrite> synced;
        if (row.synced) {
            auto store = rig.daemon.store.lock();
            const json::Value body{{"field", "limiter.enabled"},
                                   {"value", row.patch["enabled"]},
                                   {"epoch", *store->sync->epoch},
                                   {"expected_revision", store->sync->token("setting", "limiter.enabled").revision},
                                   {"operation", "0f8fad5b-d9cb-469f-a165-70867728950e"}};
            auto parsed = SyncWrite::parse("POST", "settings", json::write(body));
            ASSERT_TRUE(std::holds_alternative<SyncWrite>(parsed)) << std::get<StatusText>(parsed).text;
            synced = std::get<SyncWrite>(parsed);
        }
        std::thread writer([&] {
            outcome = synced ? rig.daemon.sync_write(*synced) : rig.daemon.configure_plugin(row.id, row.patch);
        });
        const bool held = hold.held();
        EXPECT_TRUE(held) << "the write never got to its flush";
        const korvel::eq::StageFactory* heard = nullptr;
        if (held) {
            const auto handed = rig.engine->all(2);
            EXPECT_EQ(handed.size(), 2u) << "no chain was handed while the file was written";
            if (handed.size() >= 2) {
                EXPECT_EQ(in_chain(handed[1]), row.while_held);
                heard = handed[1].limiter;
            }
        }
        if (row.save_fails) std::filesystem::remove(rig.folder / "zov.json.tmp");
        hold.let_go();
        writer.join();
        rig.stop_replanning();
        ASSERT_TRUE(outcome);
        EXPECT_EQ(refused(*outcome), row.save_fails)
            << (refused(*outcome) ? std::get<StatusText>(*outcome).text : json::write(std::get<json::Value>(*outcome)));

        const PluginHandle now = std::get<PluginHandle>(rig.daemon.plugins.find(row.id));
        const bool fresh = row.id == std::string("limiter") && !row.save_fails;
        EXPECT_EQ(now != running, fresh) << "the plugin list holds another instance than it should";
        const auto last = rig.engine->last();
        ASSERT_TRUE(last);
        EXPECT_EQ(in_chain(*last), row.after);
        // The fresh instance heard while the file was written is the one the list took.
        if (row.while_held == Limiter::Fresh) {
            EXPECT_EQ(heard, static_cast<korvel::eq::StageFactory*>(now.get()));
        }
        json::Value expected = stored;
        if (!row.save_fails) merge_patch(expected, row.patch);
        EXPECT_EQ(rig.daemon.store.lock()->plugins->at(row.id), expected);
        EXPECT_EQ(rig.daemon.engine.control->handed_ticket(), rig.daemon.engine.control->plans_started());
        // The engine plays the last chain: no instance is kept for a chain that may still
        // hold its stages.
        rig.daemon.engine.control->refresh_faults();
        EXPECT_EQ(rig.daemon.engine.control->faults().retired_count(), 0u);
    }
}

}  // namespace plan_beside_test
}  // namespace
}  // namespace zov
