// What the daemon does with its plugins' answers: the told snapshot, the selection, the
// settings a plugin is given again, and the introductions of a new instance with their
// hand-over. The fan-out itself is the plugin service's.

#include <mutex>
#include <shared_mutex>

#include "zov/engine/control.h"
#include "zov/engine/status.h"
#include "zov/plugins/settings.h"
#include "zov/plugins/gating.h"
#include "zov/plugins/restore.h"
#include "zov/services/daemon.h"
#include "zov/services/write_transaction.h"
#include "zov/store/log.h"

namespace zov {

namespace json = korvel::json;

namespace {

// How many more times a new instance is introduced while the output keeps changing.
constexpr int kReintroductions = 3;

// The actions for which hand_over goes through device_actions_at; with none of them a plain replan
// is enough.
bool selects_or_saves(const TellAction& action) {
    return action.saves_settings() || action.action.is("select_preset");
}

}  // namespace

// Status, volume and count come from one call to told, so they belong together. The introductions
// compare two of these snapshots to notice that the output moved.
ToldState Daemon::told_state() {
    VolumeService::Told now = volume.told();
    return ToldState{std::move(now.status), std::move(now.volume), now.count};
}

void Daemon::remember_selection() {
    // Taken before update reaches the store, as the lock order asks, and kept to the end so that
    // restore_held configures the plugin under it too. Without engine control there is no lock to
    // take.
    const auto lock = engine.control ? engine.control->faults().configuring("per-device") : nullptr;
    std::unique_lock<std::shared_mutex> configuring;
    if (lock) configuring = std::unique_lock(*lock);
    auto found = plugins.find("per-device");
    if (!std::holds_alternative<PluginHandle>(found)) return;
    bool changed = false;
    Routed outcome = update(Change{[&](Store& next) -> Routed {
                                       // The 304 below counts as a refusal too, so changed is what
                                       // tells a failed save, which is logged, from having nothing
                                       // to remember.
                                       changed = remember_in(next, *engine.current_output.lock());
                                       // Nothing to remember: no revision, no write.
                                       if (!changed) return StatusText{304, "nothing to remember"};
                                       return next.state();
                                   },
                                   false, nullptr, std::nullopt, false});
    if (!refused(outcome)) {
        // The store now holds settings the running plugin hasn't seen, so it is configured with
        // them again.
        restore_held(std::get<PluginHandle>(found));
    } else if (changed) {
        log_line("zov: saving what per-device remembers: " + std::get<StatusText>(outcome).text);
    }
}

void Daemon::restore_held(const PluginHandle& plugin) {
    std::optional<json::Value> stored;
    {
        // The settings are copied out so that the store lock is released before the plugin is
        // called.
        auto held = store.lock();
        auto it = held->plugins.find(plugin->id());
        if (it != held->plugins.end()) stored = it->second;
    }
    std::optional<std::string> refusal = restore_settings(plugin, stored ? &*stored : nullptr);
    // Counted even when the plugin refused, so answers it gave before this carry an older count.
    plugins.configured(plugin->id());
    if (!engine.control) return;
    engine.control->faults().with_errors([&](PluginErrors& errors) {
        if (refusal) errors.refused[plugin->id()] = *refusal;
        else errors.refused.erase(plugin->id());
    });
}

void Daemon::tell_selection() {
    // Runs first so that the message below is built from a store that already has what was
    // remembered. It lets go of the per-device lock on return, which saving may take again.
    remember_selection();
    json::Value message;
    {
        auto held = store.lock();
        // The current output is locked while the store lock is held; keep that order.
        message = selection_message(*held, *engine.current_output.lock());
    }
    const std::vector<PluginHandle> recipients =
        selection_recipients(plugins.copy(), [this](const std::string& id) { return plugins.bypassed(id); });
    std::vector<TellAction> answers;
    for (const PluginHandle& plugin : recipients) {
        std::vector<TellAction> answered = plugins.tell_one(plugin, message);
        answers.insert(answers.end(), std::make_move_iterator(answered.begin()), std::make_move_iterator(answered.end()));
    }

    // Only the settings saves among the answers are acted on here.
    const std::vector<SettingsSave> saves = settings_saves(answers);
    if (!saves.empty()) {
        std::vector<std::string> saved;
        // The configuration locks are taken around the whole update, hence before the store lock.
        const Routed outcome = saving(saves, [&] {
            return update(Change{[&](Store& next) -> Routed {
                                     // Filled during the write but used only once it succeeded, so
                                     // a failed save clears no plugin's refusal.
                                     saved = save_settings(next, saves);
                                     return next.state();
                                 },
                                 false, nullptr, std::nullopt, false});
        });
        if (auto* refusal = std::get_if<StatusText>(&outcome)) log_line("zov: saving plugin settings: " + refusal->text);
        else plugins.settled(saved);
    }
    if (engine.control && engine.control->refresh_faults()) store.publish_state();
}

std::vector<std::string> Daemon::save_settings(Store& next, const std::vector<SettingsSave>& saves) {
    return zov::save_settings(
        next, saves, [this](std::string_view id) { return plugins.generation(std::string(id)); },
        [this](const std::weak_ptr<const void>& instance) {
            // Locking the weak pointer first keeps the instance alive during the comparison, so a
            // new plugin at a freed address can't pass for the old one. An instance already gone
            // answers false.
            auto alive = instance.lock();
            return alive && plugins.holds(static_cast<const korvel_host::Plugin*>(alive.get()));
        });
}

Routed Daemon::saving(const std::vector<SettingsSave>& saves, bool remembering, const std::function<Routed()>& write) {
    std::vector<std::string> ids;
    for (const SettingsSave& save : saves) ids.push_back(save.plugin_id);
    if (remembering) ids.push_back("per-device");
    // Declared before held, so that on return the mutexes are unlocked before the pointers that
    // own them are dropped.
    std::vector<std::shared_ptr<std::shared_mutex>> locks;
    std::vector<std::unique_lock<std::shared_mutex>> held;
    if (engine.control) {
        // Taking several locks in one common order keeps two saves that share plugins from each
        // waiting for the other.
        for (const std::string& id : configuring_order(ids)) {
            locks.push_back(engine.control->faults().configuring(id));
            held.emplace_back(*locks.back());
        }
    }
    return write();
}

Introduction Daemon::introduce(const PluginHandle& plugin) {
    Introduction introduction;
    // Taken before the plugin is asked anything: if the output moves while it answers, the
    // snapshot no longer matches and the answers count as stale.
    introduction.told = told_state();
    // The volume stays null when none is known, so the plugin is still told; the device event is
    // left out when the status names no output.
    json::Value volume = {{"type", "volume"}, {"db", nullptr}};
    if (introduction.told.volume) volume["db"] = introduction.told.volume->db;
    introduction.actions = plugins.tell_one(plugin, volume);
    if (auto output = event_output(introduction.told.status)) {
        std::vector<TellAction> answered = plugins.tell_one(plugin, device_event(*output, introduction.told.status));
        introduction.actions.insert(introduction.actions.end(), std::make_move_iterator(answered.begin()),
                                    std::make_move_iterator(answered.end()));
    }
    introduction.actions = plugins.taken(std::move(introduction.actions));
    return introduction;
}

Introduction Daemon::introduce_settled(const PluginHandle& plugin) {
    Introduction kept = introduce(plugin);
    // One introduction plus at most kReintroductions (3) more, so 4 in all. If the output still
    // moves after that, the last one is returned with a stale snapshot, which introduce_late and
    // hand_over check again.
    for (int again = 0; again < kReintroductions && told_state() != kept.told; ++again) kept = introduce(plugin);
    return kept;
}

void Daemon::introduce_late(const PluginHandle& fresh, const Introduction& kept) {
    auto found = plugins.find(fresh->id());
    // Compares the instance, not just the id: if another one has taken its place in the list
    // since, nothing is handed over.
    if (auto* loaded = std::get_if<PluginHandle>(&found); !loaded || *loaded != fresh) return;
    // The answers to the introduction still hold while the output has not moved.
    if (told_state() == kept.told) {
        // No actions means nothing to plan or publish.
        if (!kept.actions.empty()) hand_over({kept});
        return;
    }
    hand_over({introduce(fresh)});
}

void Daemon::hand_over(const std::vector<Introduction>& introductions) {
    const ToldState now = told_state();
    std::vector<TellAction> actions;
    for (const Introduction& introduction : introductions) {
        // Each introduction is judged on its own; one made for an earlier state is dropped while
        // the others still count.
        if (!(introduction.told == now)) continue;
        actions.insert(actions.end(), introduction.actions.begin(), introduction.actions.end());
    }
    bool planned = false;
    if (std::any_of(actions.begin(), actions.end(), selects_or_saves)) {
        const std::string output = event_output(now.status).value_or(std::string());
        // A missing, zero or negative rate gives way to kDefaultRateHz: 48000 is used as it is, 0
        // is not.
        const double rate_hz =
            now.status.sample_rate && *now.status.sample_rate > 0.0 ? *now.status.sample_rate : kDefaultRateHz;
        planned = device_actions_at(actions, output, rate_hz, now.generation);
    }
    // Reached also when every introduction was dropped or none selects or saves, so a replan
    // happens either way.
    if (!planned) engine.replan();
    if (engine.control) engine.control->refresh_faults();
    store.publish_state();
}

}  // namespace zov
