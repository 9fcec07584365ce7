// Choosing the preset that plays, and the draft sync: the one road by which the draft
// reaches the daemon. At most one request of the sync is in flight and each save carries
// the newest draft; a selection made after saves goes out once nothing waits to be saved.
#include "app/store/eq_store.h"

#include "app/store/main_work.h"

namespace korvel::app {

// The body of POST /presets/select.
struct SelectRequest {
    std::string id;
};

}  // namespace korvel::app

namespace korvel::app::json {
template <>
struct KeyTable<SelectRequest> {
    static constexpr auto keys = std::tuple{key("id", &SelectRequest::id)};
};
}  // namespace korvel::app::json

namespace korvel::app {

using Topic = ReplyGate::Topic;

void EQStore::selectPreset(const std::string& id) {
    if (!playingPreset(presets.peek(), id)) return;
    leave([this, id] { choose(id); });
}

std::optional<Job> EQStore::choose(const std::string& id) {
    const Preset* listed = playingPreset(presets.peek(), id);
    if (!listed) return std::nullopt;
    const Preset chosen = *listed;
    if (userActed) userActed();
    willSwitch(chosen);
    const auto& o = output.peek();
    volumes.presetChosen(o ? std::optional(o->uid) : std::nullopt);
    overlay.set(std::nullopt);
    selectedID.set(id);
    draft.set(chosen);
    userChoices.set(userChoices.peek() + 1);
    startSession();
    lastSelected.modify([&](std::map<Kind, std::string>& last) { last[chosen.kind] = id; });
    selectedBand.set(std::nullopt);
    // The daemon's "state" event confirms the choice; only a failure no newer choice or
    // connection overtook is shown, and nothing is rolled back.
    auto ticket = gate.take(Topic::select);
    auto send = [](EQStore* store, std::string id, ReplyGate::Ticket ticket) -> Task<void> {
        // Encoded inside the task: a failure reaches the report, never the caller.
        auto request = store->client_.revisioned<EmptyReply, SelectRequest>("POST", "/presets/select",
                                                                            SelectRequest{std::move(id)});
        try {
            co_await std::move(request);
        } catch (const Cancelled&) {
            throw;
        } catch (...) {
            if (store->gate.verdict(ticket, true) == ReplyGate::Verdict::failed) throw;
        }
    };
    perform(AnalyticsAction::select, [this, id, ticket, send] { return send(this, id, ticket); });
    return tasks_.back().job();  // the task `perform` just started
}

void EQStore::willSwitch(const Preset& preset) {
    draftSelects.set(true);
    unsolo();
    const auto& last = lastSelected.peek();
    auto at = last.find(preset.kind);
    if (at == last.end() || at->second != preset.id) {
        // The history of a kind survives only a switch back to its last selected preset.
        undoStacks.modify([&](auto& stacks) { stacks.erase(preset.kind); });
        redoStacks.modify([&](auto& stacks) { stacks.erase(preset.kind); });
    }
    previousDraft.set(draft.peek());
    switchCount.set(switchCount.peek() + 1);
    lastEdit.set(std::chrono::steady_clock::time_point{});
    heldOrder.set(std::nullopt);
}

void EQStore::sync() {
    if (saving.peek()) return;
    saving.set(start(syncRun()));
}

Task<bool> EQStore::synced() {
    if (!saving.peek()) co_return true;
    Async<bool> ended([this](Completion<bool> done, Executor&) {
        savingWaits.push_back(std::move(done));
        return std::function<void()>();
    });
    co_return co_await ended;
}

Task<void> EQStore::syncRun() {
    bool result = true;
    for (;;) {
        // A selection waiting for the saves goes out once nothing waits to be saved.
        bool selected = false;
        while (selectAfterSaves && !dirty.peek()) {
            const std::string id = *selectAfterSaves;
            selectAfterSaves.reset();
            if (selectedID.peek() != id || overlay.peek()) continue;  // the selection moved on
            auto ticket = gate.take(Topic::select);
            auto request =
                client_.revisioned<EmptyReply, SelectRequest>("POST", "/presets/select", SelectRequest{id});
            try {
                co_await std::move(request);
            } catch (const Cancelled&) {
                throw;
            } catch (const std::exception& e) {
                if (gate.verdict(ticket, true) == ReplyGate::Verdict::failed) {
                    report(e, AnalyticsAction::select);
                    resync();
                }
                result = false;
            }
            selected = true;
            break;
        }
        if (selected) continue;
        if (!dirty.peek() || !draft.peek() || deleting.contains(draft.peek()->id)) break;
        // A save of the newest draft; edits made while it is in flight set `dirty` again and
        // go out in the next pass.
        const bool selects = draftSelects.peek();
        dirty.set(false);
        const std::int64_t connection = gate.connection;
        const Preset sent = *draft.peek();
        ++presetSends[sent.id];
        auto request = client_.revisioned<Preset, Upsert>("POST", "/presets", Upsert{sent, selects});
        std::optional<Revisioned<Preset>> stored;
        std::exception_ptr failure;
        try {
            stored = co_await std::move(request);
        } catch (const Cancelled&) {
            throw;
        } catch (...) {
            failure = std::current_exception();
        }
        if (stored) {
            ++MainWork::counts.saves;
            result = true;
            if (gate.connection != connection) {
                pressedSaveEnded(sent, std::nullopt);  // a reply of an earlier connection
                continue;
            }
            const Preset& s = stored->reply;
            const auto revision = stored->revision;
            if (revision && *revision > savedRevision) savedRevision = *revision;
            confirmed.insert_or_assign(s.id, s);
            if (!revision || *revision >= listRevision) {
                const auto& list = presets.peek();
                auto at = std::find_if(list.begin(), list.end(), [&](const Preset& p) { return p.id == s.id; });
                if (at != list.end()) {
                    const auto index = at - list.begin();
                    presets.modify([&](std::vector<Preset>& l) { l[static_cast<std::size_t>(index)] = s; });
                }
                if (!dirty.peek() && draft.peek() && draft.peek()->id == s.id) {
                    if (draft.peek()->global == s.global) {
                        ++draftChanges;
                    } else {
                        // The preamp the daemon computed, without ending a running drag.
                        drag.ownStep([&] { draft.modify([&](std::optional<Preset>& d) { d->global = s.global; }); });
                    }
                }
            }
            pressedSaveEnded(sent, s);
            continue;
        }
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            report(e, AnalyticsAction::save);
        } catch (...) {
        }
        if (!dirty.peek() && gate.connection == connection) resync();
        pressedSaveEnded(sent, std::nullopt);
        result = false;
    }
    syncEnded(result);
}

void EQStore::syncEnded(bool result) {
    saving.set(std::nullopt);
    pressedWaits.idle(presets.peek(), [this](const Preset& pressed, const Preset& kept) {
        auto count = [](const std::map<std::string, std::int64_t>& counts, const std::string& id) {
            auto it = counts.find(id);
            return it == counts.end() ? std::int64_t{0} : it->second;
        };
        return PressedExport{pressed, kept, count(presetSends, pressed.id), count(listedChanges, pressed.id)};
    });
    draftSelects.set(true);
    if (auto held = std::exchange(heldPreset, std::nullopt)) {
        if ((!held->revision || *held->revision > savedRevision) && draft.peek() && draft.peek()->id == held->preset.id)
            adopt(held->preset);
    }
    if (auto held = std::exchange(heldSelection, std::nullopt)) {
        if ((!held->revision || *held->revision > savedRevision) && held->id != selectedID.peek()) select(held->id);
    }
    if (!draft.peek() || draft.peek()->id != playingPresetID()) select(selectedID.peek());
    std::vector<Completion<bool>> waits = std::move(savingWaits);
    savingWaits.clear();
    for (auto& w : waits) w.resolve(result);
}

}  // namespace korvel::app
