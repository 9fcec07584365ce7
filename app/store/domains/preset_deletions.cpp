// Deleting presets: one deletion per id, joined by later callers; the request, and what
// settles the list, the history and the selection once the daemon no longer has it; and
// the output that loses its correction when the draft goes.
#include "app/store/domains/preset_deletions.h"

#include <algorithm>

#include "app/client/path_segment.h"
#include "app/client/zov_error.h"
#include "app/store/domains/context_domain.h"
#include "app/store/domains/plugins_domain.h"
#include "app/store/domains/sound_domain.h"
#include "app/store/domains/sync_domain.h"
#include "app/store/store_rules.h"
#include "app/wire/first_outcome.h"

namespace korvel::app {

PresetDeletions::PresetDeletions(StoreShared& shared, PresetsDomain& presets, PluginsDomain& plugins,
                                 SoundDomain& sound, SyncDomain& syncs, ContextDomain& context, Around around)
    : shared_(shared),
      presets_(presets),
      plugins_(plugins),
      sound_(sound),
      syncs_(syncs),
      context_(context),
      around_(std::move(around)) {}

// Must be asked before the deletion, while the draft and the output's correction still name the
// preset; with either missing, or the two ids different, there is nothing to tell.
std::optional<AppMessage> PresetDeletions::correctionLost() {
    const auto& o = sound_.output().peek();
    const auto& d = presets_.draft().peek();
    if (!o || !d || !o->correction || *o->correction != d->id) return std::nullopt;
    return AppMessage::make(AppText::noCorrectionNow, {o->name ? *o->name : localized("This output")});
}

using namespace std::chrono_literals;

namespace {

// The caller stopped wanting the deletion before it was sent.
struct NotWanted : std::exception {
    const char* what() const noexcept override { return "the deletion was no longer wanted"; }
};

// What the DELETE request answered: the daemon's state after it and its revision; neither
// when the daemon had no such preset.
struct DeleteAnswer {
    std::optional<EQState> state;
    std::optional<std::int64_t> revision;
};

// Sends the deletion of `preset`; `read` turns false when the daemon's state after it can no
// longer be known (a failure other than a preset already gone).
Task<DeleteAnswer> sendDelete(StoreShared& shared, const Preset& preset, bool& read) {
    DeleteAnswer answer;
    try {
        // Encoded here: an id the path refuses fails this deletion, nothing else.
        auto request = shared.client().revisioned<EQState>("DELETE", "/presets/" + pathSegment(preset.id));
        auto got = co_await std::move(request);
        answer.state = std::move(got.reply);
        answer.revision = got.revision;
        shared.usage().capture(events::presetDeleted(preset.kind));
    } catch (const ZovError& e) {
        // A 404 counts as done, with an empty answer and no usage event, so the caller goes on to
        // clear the preset from its own list.
        if (e.status != 404) {
            read = false;
            throw;
        }
    } catch (const Cancelled&) {
        throw;
    } catch (...) {
        read = false;
        throw;
    }
    co_return answer;
}

}  // namespace

// `deleteAndSettle` calls this before and after the deletion and takes the difference as the
// number of assignments that went with the preset.
std::vector<std::pair<ContextScope, std::string>> PresetDeletions::autoPresets(const std::string& id) {
    std::vector<std::pair<ContextScope, std::string>> out;
    const auto& p = plugins_.plugins().peek();
    if (!p || !p->contextEQ) return out;
    for (ContextScope scope : allContextScopes) {
        ContextEQSettings settings = *p->contextEQ;
        for (const auto& [key, preset] : scopeMap(settings, scope))  // a std::map: keys in order
            if (preset == id) out.emplace_back(scope, key);
    }
    return out;
}

void PresetDeletions::deleteSelected() {
    const auto& d = presets_.draft().peek();
    if (!d || d->builtin) return;
    // The draft is copied and the lost correction worked out now, because the deletion can replace
    // the draft that both are read from.
    const Preset doomed = *d;
    const std::optional<AppMessage> lost = correctionLost();
    auto run = [](PresetDeletions* self, Preset doomed, std::optional<AppMessage> lost) -> Task<void> {
        auto deleting = self->deletePreset(doomed);
        const DeleteCleanup cleanup = co_await std::move(deleting);
        std::vector<AppMessage> after;
        if (cleanup.removed > 0)
            after.push_back(AppMessage::make(AppText::autoPresetFallsBack));
        if (lost) after.push_back(*lost);
        if (cleanup.unread)
            after.push_back(AppMessage::make(AppText::rereadStillFailing));
        if (after.empty()) co_return;  // a plain deletion: the preset just leaves the list
        // The name goes in front only when something follows it. Two assignments removed and a
        // lost correction give three sentences; how many assignments there were is not told.
        after.insert(after.begin(), AppMessage::make(AppText::deletedName, {doomed.name}));
        if (auto shown = AppMessage::sentences(after)) self->shared_.show(*shown);
    };
    shared_.perform(AnalyticsAction::remove, [this, doomed, lost, run] { return run(this, doomed, lost); });
}

// A caller who finds a deletion of the id under way joins it, and its own `wanted` is then not
// asked: the first caller's decides for all of them.
Task<DeleteCleanup> PresetDeletions::deletePreset(Preset preset, std::function<bool()> wanted) {
    if (!wanted) wanted = [] { return true; };
    std::shared_ptr<RunningDeletions::Deletion> run = running_.find(preset.id);
    if (!run) {
        run = running_.start(preset.id);
        shared_.start(deleteOnce(preset, std::move(wanted), run));
    }
    Async<DeleteCleanup> ended([run](Completion<DeleteCleanup> done, Executor&) {
        // The task may have ended by the time this runs, so the recorded result answers at once;
        // otherwise the completion is parked for `ended` or `Release` to settle.
        if (run->ended) {
            if (run->cleanup)
                done.resolve(*run->cleanup);
            else
                done.fail(run->error);
        } else {
            run->waits.push_back(std::move(done));
        }
        return std::function<void()>();
    });
    co_return co_await ended;
}

Task<void> PresetDeletions::deleteOnce(Preset preset, std::function<bool()> wanted, std::shared_ptr<RunningDeletions::Deletion> run) {
    // Waiters are never left hanging, also when the store goes and cancels this task.
    struct Release {
        std::shared_ptr<RunningDeletions::Deletion> run;
        // On the normal path `ended` has set the flag and this does nothing. Otherwise the flag is
        // set before the waiters fail, so a caller joining from there gets the error instead of
        // being parked in a list about to be cleared.
        ~Release() {
            if (run->ended) return;
            run->ended = true;
            run->error = std::make_exception_ptr(Cancelled());
            for (auto& w : run->waits) w.fail(run->error);
            run->waits.clear();
        }
    } release{run};
    Outcome outcome;
    std::exception_ptr error;
    try {
        auto waiting = sendsDone();
        co_await std::move(waiting);
        // Asked after the waiting, which can last long enough for the caller to change its mind;
        // nothing has been sent yet.
        if (!wanted()) throw NotWanted();
        auto deleting = deleteAndSettle(preset, wanted, outcome);
        co_await std::move(deleting);
    } catch (const Cancelled&) {
        throw;  // the store is going: touch nothing of it
    } catch (...) {
        error = std::current_exception();
    }
    ended(preset.id, outcome, error, *run);
}

// Lets the writes already begun finish, so the DELETE goes out after them. The sender is read anew
// in each round because another may have taken its place.
Task<void> PresetDeletions::sendsDone() {
    if (presets_.saving().peek()) {
        auto waiting = presets_.synced();
        co_await std::move(waiting);
    }
    while (context_.contextSender() && !context_.contextSender()->done()) {
        auto pause = sleep(20ms);
        co_await pause;
    }
}

Task<void> PresetDeletions::deleteAndSettle(const Preset& preset, const std::function<bool()>& wanted, Outcome& outcome) {
    const std::string& id = preset.id;
    const auto before = static_cast<std::int64_t>(autoPresets(id).size());
    // The revision and the engine are noted before the request: the answer may come on another
    // connection, and a 404 brings no revision of its own to compare lists with.
    const std::int64_t base = around_.listRevision;
    const Engine engine{shared_.replyGate().connection,
                        syncs_.syncSnapshot() ? std::optional(syncs_.syncSnapshot()->epoch) : std::nullopt};
    auto sending = sendDelete(shared_, preset, outcome.read);
    const DeleteAnswer answer = co_await std::move(sending);
    const std::int64_t deleted = answer.state && answer.revision ? *answer.revision : base;
    auto removed = [&] {
        // Three assignments before and one after give 2. One before and two after, when another
        // was made meanwhile, give 0 rather than -1.
        return std::max<std::int64_t>(0, before - static_cast<std::int64_t>(autoPresets(id).size()));
    };
    // The answer's state is not applied here. On the same connection the list and the selection
    // are left alone and only a resend is considered; on a new one `settleDeleted` waits for that
    // connection's list to decide.
    if (shared_.replyGate().connection != engine.connection || !wanted()) {
        outcome.read = false;
        if (shared_.replyGate().connection == engine.connection) {
            outcome.resend = relisted(id, deleted, engine);
        } else {
            auto settling = settleDeleted(preset, deleted, engine);
            co_await std::move(settling);
        }
        outcome.cleanup = DeleteCleanup::stale();
        co_return;
    }
    if (deleted < around_.listRevision && playingPreset(presets_.presets().peek(), id)) {
        // A list newer than the deletion lists the preset again: it was made again.
        if (answer.state) around_.apply(*answer.state);
        outcome.read = answer.state.has_value();
        outcome.cleanup = DeleteCleanup{removed(), false, false};
        co_return;
    }
    // The state is shown before settling, so `relisted` judges the list as it is after the
    // deletion. A failed read does not fail the deletion: it ends in `notRead`.
    auto showing = showGone(preset, answer.state);
    const std::optional<bool> shown = co_await std::move(showing);
    auto settling = settleDeleted(preset, deleted, engine);
    co_await std::move(settling);
    outcome.read = shown.value_or(false);
    outcome.cleanup = shown ? DeleteCleanup{*shown ? removed() : 0, false, false} : DeleteCleanup::notRead();
}

Task<std::optional<bool>> PresetDeletions::showGone(const Preset& preset, const std::optional<EQState>& state) {
    presets_.deleted(preset);
    if (state) {
        around_.apply(*state);
        co_return true;
    }
    const std::int64_t readsBefore = around_.readsShown;
    auto reading = around_.reread();
    try {
        const bool applied = co_await std::move(reading);
        co_return applied || around_.readsShown != readsBefore;
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& e) {
        shared_.logLine("korvel: couldn't read zov's state after deleting " + preset.id + ": " + e.what());
        around_.resync();
    }
    co_return std::nullopt;
}

void PresetDeletions::ended(const std::string& id, const Outcome& outcome, std::exception_ptr error,
                            RunningDeletions::Deletion& run) {
    // The deletion leaves `running_` first, since `contextAfterDelete` does nothing while one is
    // running. The result is recorded and the waiters are moved out before one is woken, so a
    // woken caller finds the deletion finished and cannot disturb the loop.
    running_.ended(id);
    if (outcome.resend && presets_.dirty().peek() && presets_.draft().peek() && presets_.draft().peek()->id == id) presets_.sync();
    contextAfterDelete(outcome.read);
    run.ended = true;
    run.cleanup = outcome.cleanup;
    run.error = error;
    std::vector<Completion<DeleteCleanup>> waits = std::move(run.waits);
    run.waits.clear();
    for (auto& w : waits) {
        if (outcome.cleanup)
            w.resolve(*outcome.cleanup);
        else
            w.fail(error);
    }
}

// Counts only a list that came on the current connection. From the same daemon it must be newer
// than the deletion: with a base of 43, a list of 43 is no relisting and one of 44 is. Revisions
// of another daemon cannot be compared, so there being listed is enough.
bool PresetDeletions::relisted(const std::string& id, std::int64_t base, const Engine& engine) {
    if (around_.listedOn != shared_.replyGate().connection || !around_.following.listed(id)) return false;
    const bool sameDaemon = engine.epoch && syncs_.syncSnapshot() ? *engine.epoch == syncs_.syncSnapshot()->epoch
                                                         : engine.connection == shared_.replyGate().connection;
    return !sameDaemon || around_.following.listedRevision() > base;
}

Task<void> PresetDeletions::settleDeleted(Preset preset, std::int64_t base, Engine engine) {
    if (shared_.replyGate().connection != engine.connection) {
        // The first list of the new connection decides; a connection that shows none in
        // `listWait` settles against what is shown, and says so.
        auto listing = bounded([this] { return around_.currentList(); }, listWait);
        try {
            co_await std::move(listing);
        } catch (const TimedOut&) {
            shared_.logLine("korvel: no preset list came after deleting " + preset.id + "; the list shown stays");
        }
    }
    const bool still = relisted(preset.id, base, engine);
    if (!still) presets_.unlist(preset.id);
    // With a draft or a selection present, the selection moves only when the draft is the deleted
    // preset and it was not listed again.
    if (presets_.draft().peek() || !presets_.selectedID().peek().empty()) {
        if (presets_.draft().peek() && presets_.draft().peek()->id == preset.id && !still) {
            presets_.setUnsaved(false);
            fallBack(preset.kind);
        }
        co_return;
    }
    presets_.setUnsaved(false);
    const std::optional<HeldSelection>& engineSelected = around_.engineSelected;
    if (!still) {
        if (auto held = std::exchange(around_.heldSelection, std::nullopt))
            around_.select(held->id);
        else
            fallBack(preset.kind);
    } else if (auto held = std::exchange(around_.heldSelection, std::nullopt)) {
        // The newer selection wins, and a tie goes to the held one: held 8 against the daemon's 9
        // selects the daemon's, 9 against 9 the held. A held selection without a revision wins
        // too, and a daemon selection without one counts as -1.
        const std::int64_t engineRevision =
            engineSelected && engineSelected->revision ? *engineSelected->revision : -1;
        if (!engineSelected || !held->revision || *held->revision >= engineRevision)
            around_.select(held->id);
        else
            around_.select(engineSelected->id);
    } else if (engineSelected) {
        around_.select(engineSelected->id);
    }
}

// Prefers a preset of the kind that is not built in, then a built-in one of it, then the first in
// the list, then an empty id. In a list of built-in A, B of another kind and C, the user's own of
// this kind, C is picked.
void PresetDeletions::fallBack(Kind kind) {
    const auto& list = presets_.presets().peek();
    auto pick = [&](auto&& fits) -> const Preset* {
        for (const Preset& p : list)
            if (fits(p)) return &p;
        return nullptr;
    };
    const Preset* found = pick([&](const Preset& p) { return !p.builtin && p.kind == kind; });
    if (!found) found = pick([&](const Preset& p) { return p.kind == kind; });
    if (!found && !list.empty()) found = &list.front();
    around_.select(found ? found->id : std::string());
}

// Pending assignments wait until the last running deletion has ended. They go out only if the
// daemon's state was read; otherwise they are suspended and the state is asked for again.
void PresetDeletions::contextAfterDelete(bool read) {
    if (!running_.empty()) return;
    if (syncs_.adoptedKeys()) return;
    if (!context_.contextAssignments().peek().hasPending()) return;
    if (read) {
        if (context_.sendContextAssignments) context_.sendContextAssignments();
    } else {
        context_.suspendAssignments();
        around_.resync();
    }
}


// Runs the deletions one after another. An id that is not listed or is built in gets no report, so
// the result can be shorter than `ids`; an id given twice is skipped the second time once it has
// left the list.
Task<std::vector<PresetDeletion>> PresetDeletions::deletePresets(std::vector<std::string> ids) {
    std::vector<PresetDeletion> reports;
    for (const std::string& id : ids) {
        // Looked up only now: each deletion sees the list as the one before left it.
        const Preset* listed = playingPreset(presets_.presets().peek(), id);
        if (!listed || listed->builtin) continue;
        const Preset doomed = *listed;
        const bool playing = presets_.playingPresetID() == id || presets_.selectedID().peek() == id;
        std::optional<std::string> corrected;
        if (const auto& o = sound_.output().peek(); o && o->correction == id)
            corrected = o->name ? *o->name : std::string(unnamedOutput);
        PresetDeletion report;
        report.id = id;
        report.name = doomed.name;
        auto deleting = deletePreset(doomed);
        try {
            const DeleteCleanup cleanup = co_await std::move(deleting);
            if (playing)
                if (const Preset* now = playingPreset(presets_.presets().peek(), presets_.playingPresetID())) report.nowPlaying = now->name;
            report.correctedOutput = corrected;
            report.autoPresets = cleanup.removed;
            report.unread = cleanup.unread;
        } catch (const Cancelled&) {
            throw;
        } catch (const std::exception& e) {
            shared_.usage().capture(events::errorShown(AnalyticsAction::remove, e));
            // A failure is written into this preset's report and the loop goes on with the next
            // id, while a cancellation ends the whole run.
            report.kept = around_.plainFailure(e);
        }
        reports.push_back(std::move(report));
    }
    co_return reports;
}

}  // namespace korvel::app
