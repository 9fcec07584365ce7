// The auto presets: the assignments as shown (the daemon's, the local pending choices and
// the iCloud keys' writes laid over them), the choices on their way to the daemon (each
// recorded and shown at once, then one send loop at a time posts the whole rule set to the
// "context-eq" plugin until nothing is pending), and what the auto-preset views read.
#include "app/store/domains/context_domain.h"

#include <algorithm>
#include <exception>
#include <set>

#include "app/store/domains/editing_domain.h"
#include "app/store/domains/playback_domain.h"
#include "app/store/domains/plugins_domain.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/domains/running_deletions.h"
#include "app/store/domains/windows_domain.h"

namespace korvel::app {

ContextDomain::ContextDomain(StoreShared& shared, SyncDomain& sync, PluginsDomain& plugins, PresetsDomain& presets,
                             EditingDomain& editing, PlaybackDomain& playback, WindowsDomain& windows, Around around)
    : shared_(shared),
      syncs_(sync),
      plugins_(plugins),
      presets_(presets),
      editing_(editing),
      playback_(playback),
      windows_(windows),
      around_(std::move(around)) {
    // The send is started through this hook, so a replacement takes over the sends from both
    // `assign` and `resuming`. The lambda keeps `this`, which is why the domain must not be copied
    // or moved.
    sendContextAssignments = [this] { startContextSend(); };
}

// Layers the view from bottom to top: the daemon's snapshot with the pending choices, then the
// ledger's writes. It is empty while no settings are held, and the snapshot alone is returned
// while no keys are adopted.
std::optional<ContextEQSettings> ContextDomain::contextView() {
    std::optional<ContextEQSettings> view = contextAssignments_.peek().settings();
    if (!view) return std::nullopt;
    const SyncKeyApplier* keys = syncs_.adoptedKeys();
    if (!keys) return view;
    for (const auto& [target, entry] : keys->ledger.keys) {
        if (target.kind != SyncTarget::Kind::assignment) continue;
        std::optional<SyncWrite> shown;
        // A local write still to upload wins whatever its revision, so a fresh choice shows at
        // once.
        if (entry.pending && entry.upload) {
            // A confirmed write counts only in the adopted epoch and when newer than the
            // assignments held. With revision 7 held, a write confirmed at 8 is laid over them,
            // while one confirmed at 7 is skipped and the held value stands.
            shown = entry.winner;
        } else if (entry.confirmed && keys->adopted && entry.confirmed->epoch == *keys->adopted &&
                   entry.confirmed->revision > contextAssignments_.peek().revision) {
            shown = entry.confirmed->write;
        }
        if (!shown) continue;
        // The write changes the copy in `view`, not the assignments held. An unassign erases the
        // key even where the daemon's own rules still have it.
        auto& map = scopeMap(*view, target.scope);
        if (shown->kind == SyncWrite::Kind::assign)
            map[target.key] = shown->preset;
        else if (shown->kind == SyncWrite::Kind::unassign)
            map.erase(target.key);
    }
    return view;
}

void ContextDomain::readContextKeysSaving() {
    bool saving = false;
    if (const std::shared_ptr<SyncCoordinator>& keySync = syncs_.keySync(); keySync && keySync->keys)
        for (const auto& [target, entry] : keySync->keys->ledger.keys)
            saving |= target.kind == SyncTarget::Kind::assignment && entry.pending && entry.upload;
    if (contextKeysSaving_.peek() != saving) contextKeysSaving_.set(saving);
}

// The saving flag is refreshed even while no plugin state has arrived; only the settings need that
// state to be shown in.
void ContextDomain::showContext() {
    readContextKeysSaving();
    if (!plugins_.plugins().peek()) return;
    plugins_.showContextSettings(contextView());
}

void ContextDomain::readStarted() {
    // Revision -1 lets the coming read pass the test in `adopt`. With 12 still held, a read at
    // revision 3 would be refused as older; against -1 it is taken.
    contextAssignments_.modify([](ContextEQAssignments& a) { a.revision = -1; });
    contextAssignmentsSuspended_.set(true);
}

std::optional<ContextEQSettings> ContextDomain::adopt(const std::optional<ContextEQSettings>& daemon,
                                                      std::optional<std::int64_t> revision) {
    // An equal revision is taken again, and a snapshot without a revision is taken too but leaves
    // the held number as it was. An older one changes nothing, and the caller still gets the
    // current view.
    if (!revision || *revision >= contextAssignments_.peek().revision) {
        contextAssignments_.modify([&](ContextEQAssignments& a) {
            if (revision) a.revision = *revision;
            a.snapshot = daemon;
            // Without context EQ settings from the daemon there are no rules to lay choices over,
            // so the waiting ones are discarded.
            if (!daemon) a.pending.clear();
        });
    }
    return contextView();
}

// Waits for the earlier send loop to end, then shows the assignments and starts a new send. The
// job is passed by value, so `contextSender_` may be reset or replaced during the wait.
Task<void> ContextDomain::resuming(ContextDomain* context, ReplyGate::Ticket ticket, std::optional<Job> sending) {
    // A task's end is not awaitable: its state is looked at every 20 ms. Cancelled with the
    // store, the sleep throws and nothing of the store is touched.
    while (sending && sending->valid() && !sending->done()) {
        auto pause = sleep(std::chrono::milliseconds(20));
        co_await pause;
    }
    // Both checks come before anything is shown or sent: first that this task was not cancelled,
    // which must be known before `context` is used, then that the connection is still the one the
    // read ended on.
    if ((co_await currentToken()).cancelled()) co_return;
    if (context->shared_.replyGate().verdict(ticket, false) != ReplyGate::Verdict::apply) co_return;
    if (context->plugins_.plugins().peek())
        context->plugins_.showContextSettings(context->contextView());
    if (context->sendContextAssignments) context->sendContextAssignments();
}

void ContextDomain::resumeAfterRead() {
    // Only the first call after a suspension does anything; later ones find the flag cleared.
    if (!contextAssignmentsSuspended_.peek()) return;
    contextAssignmentsSuspended_.set(false);
    ReplyGate::Ticket ticket;
    ticket.connection = shared_.replyGate().connection;
    // `startContextSend` does nothing while a loop runs. Calling it here directly could leave
    // choices unsent if the old loop then stopped on its outdated ticket, so the restart waits for
    // that loop.
    shared_.start(resuming(this, ticket, contextSender_));
}

bool ContextDomain::contextEQAvailable() {
    const auto& p = plugins_.plugins().get();
    return p && p->contextEQ && plugins_.pluginEnabled("context-eq");
}

std::optional<AppMessage> ContextDomain::contextAssignmentNote() {
    // Saving takes precedence over the note on a dropped choice, which appears once nothing is
    // suspended, pending or uploading.
    if (contextAssignmentsSuspended_.get() || contextAssignments_.get().hasPending() || contextKeysSaving_.get())
        return AppMessage::make(AppText::savingAutoPresets);
    if (contextChoiceDropped_)
        return AppMessage::make(AppText::autoPresetChoiceGone);
    return std::nullopt;
}

void ContextDomain::assignContext(ContextScope scope, const std::string& key, std::optional<std::string> presetID) {
    const auto& p = plugins_.plugins().peek();
    if (!p || !p->contextEQ) return;
    // A preset that is no longer listed is ignored. An empty `presetID` passes, since it removes
    // the assignment.
    if (presetID && !playingPreset(presets_.presets().peek(), *presetID)) return;
    assign(scope, key, std::move(presetID));
}

void ContextDomain::assign(ContextScope scope, const std::string& key, std::optional<std::string> presetID) {
    // Read once before the ledger is told, so that a single choice follows one path to its end
    // even if the calls below change who carries the assignments.
    const bool synced = syncOwnsContext();
    contextChoiceDropped_ = false;
    // The ledger hears every choice, also while this store sends the rules itself, so
    // that the other computers learn it once sync takes the rules over.
    const std::shared_ptr<SyncCoordinator>& keySync = syncs_.keySync();
    // The ledger gets the choice before `uploads` runs, and before `presetID` is moved away
    // further down.
    if (keySync && keySync->keys && keySync->keys->assigned) keySync->keys->assigned(scope, key, presetID);
    if (keySync) keySync->uploads();
    // The ledger already holds the choice and `contextView` reads it from there. Recording it as
    // pending as well would leave it waiting for a send that may not run.
    if (synced) {
        showContext();
        return;
    }
    contextAssignments_.modify([&](ContextEQAssignments& a) { a.record(scope, key, std::move(presetID)); });
    // During a suspension or before the first snapshot the choice is only recorded; `resuming`
    // shows it after the read.
    if (!contextAssignmentsSuspended_.peek() && contextAssignments_.peek().snapshot) showContext();
    if (sendContextAssignments) sendContextAssignments();
}

// Asked before each post and again after each reply, because other main-thread work can suspend
// the writes, begin a deletion or adopt the keys while the loop awaits.
bool ContextDomain::sendMayRun(const ReplyGate::Ticket& ticket) const {
    return !syncOwnsContext() && !contextAssignmentsSuspended_.peek() && around_.deletions.empty() &&
           shared_.replyGate().verdict(ticket, false) == ReplyGate::Verdict::apply;
}

void ContextDomain::startContextSend() {
    if (syncOwnsContext() || contextAssignmentsSuspended_.peek() || !around_.deletions.empty()) return;
    // A finished job may still be held here, as a cancelled loop leaves without resetting it, so
    // `done` is checked too.
    if ((contextSender_ && contextSender_->valid() && !contextSender_->done()) || !contextAssignments_.peek().hasPending())
        return;
    contextSender_ = shared_.start(sendLoop(this, shared_.replyGate().take(std::nullopt)));
}

Task<void> ContextDomain::sendLoop(ContextDomain* context, ReplyGate::Ticket ticket) {
    ReplyGate& gate = context->shared_.replyGate();
    for (;;) {
        if (!context->sendMayRun(ticket)) break;
        // Rebuilt on each pass, since a preset can disappear while the previous post is under way.
        std::set<std::string> listed;
        for (const Preset& p : context->presets_.presets().peek()) listed.insert(p.id);
        bool dropped = false;
        context->contextAssignments_.modify([&](ContextEQAssignments& a) { dropped = a.dropChoices(listed); });
        if (dropped) {
            context->contextChoiceDropped_ = true;
            context->showContext();
        }
        const ContextEQAssignments& held = context->contextAssignments_.peek();
        const std::optional<ContextEQSettings> rules = held.settings();
        // Ends the loop when dropping choices left nothing to send, or when there is no rule set
        // to post.
        if (!held.hasPending() || !rules) break;
        // A copy, because `held` refers to the live assignments. If one choice is posted and a
        // second is made during the await, `finish` is told of the first only, and the next pass
        // can post the rules with the second.
        const ContextEQAssignments::Edits sent = held.pending;
        std::optional<Revisioned<ContextEQSettings>> reply;
        std::exception_ptr failure;
        try {
            auto request = context->shared_.client().revisioned<ContextEQSettings, ContextEQSettings>(
                "POST", "/plugins/context-eq", *rules);
            reply = co_await std::move(request);
        } catch (const Cancelled&) {
            // Cancellation leaves at once without touching `context`, which may be gone with the
            // store.
            throw;
        } catch (...) {
            failure = std::current_exception();
        }
        if (reply) {
            // The connection may have changed during the await. The reply's rules are then
            // withheld from `finish`, though its revision is still passed on, and the loop stops.
            const bool current = gate.verdict(ticket, false) == ReplyGate::Verdict::apply;
            context->syncs_.legacyLanded(reply->revision);
            context->contextAssignments_.modify([&](ContextEQAssignments& a) {
                a.finish(sent, current ? std::optional(reply->reply) : std::nullopt, reply->revision);
            });
            if (!current) break;
        } else {
            context->syncs_.legacyLanded(std::nullopt);
            context->contextAssignments_.modify([&](ContextEQAssignments& a) { a.finish(sent, std::nullopt, std::nullopt); });
            context->plugins_.reportFailure(failure, AnalyticsAction::pluginSetting);
            // The failed post leaves it unknown what the daemon holds, so everything is read
            // again.
            if (context->around_.resync) context->around_.resync();
        }
        // If the writes were suspended meanwhile, showing is left to the read that follows.
        if (!context->sendMayRun(ticket)) break;
        context->showContext();
    }
    // Cleared before `feedSync`, so that anything it leads to sees no send in flight.
    context->contextSender_.reset();
    if (context->syncs_.syncInitial()) context->syncs_.feedSync();
}

std::optional<std::string> ContextDomain::contextKey(ContextScope scope) {
    if (!contextEQAvailable()) return std::nullopt;
    const auto& now = playback_.nowPlaying().get();
    if (!now || !now->identity) return std::nullopt;
    const ContextIdentity& id = *now->identity;
    switch (scope) {
        case ContextScope::track: return id.track;
        case ContextScope::album: return id.album;
        // A missing compilation flag counts as false, so the artist key is withheld only when the
        // flag is set.
        case ContextScope::artist: return id.compilation.value_or(false) ? std::nullopt : id.artist;
    }
    return std::nullopt;
}

namespace {
constexpr const char* kByName = "matched by name: may match others with this name";
std::string scopeWord(ContextScope scope) {
    // The enumerator's value is the index into the name table, so the table must keep the order of
    // the enumerators.
    return std::string(json::EnumNames<ContextScope>::names[static_cast<std::size_t>(scope)].second);
}
}  // namespace

std::string ContextDomain::contextAssignmentLabel(ContextScope scope) {
    if (!contextKey(scope)) {
        switch (scope) {
            case ContextScope::track: return localized("This track \u00b7 can't tell what's playing");
            case ContextScope::album: return localized("This album \u00b7 can't tell what's playing");
            case ContextScope::artist: return localized("This artist \u00b7 can't tell what's playing");
        }
    }
    const auto& now = playback_.nowPlaying().get();
    // Only the artist scope can be matched by name; track and album headings with a key end in
    // "stable ID".
    const bool byName = scope == ContextScope::artist && now && now->identity && now->identity->artistByName;
    return "This " + scopeWord(scope) + " \u00b7 " + (byName ? kByName : "stable ID");
}

std::string ContextDomain::contextStatus() {
    if (const auto& o = presets_.overlay().get()) {
        const Preset* p = playingPreset(presets_.presets().get(), o->preset);
        // If the overlay's preset is no longer listed, its id stands in for the name.
        return (p ? p->name : o->preset) + " \u00b7 " + scopeWord(o->scope) + " \u00b7 " + (o->byName ? kByName : "stable ID");
    }
    for (ContextScope scope : allContextScopes)
        if (contextKey(scope)) return localized("Playing your selected preset.");
    return "Can't tell what's playing, so nothing is assigned.";
}

void ContextDomain::backToBaseline() {
    if (!presets_.overlay().peek() || !playingPreset(presets_.presets().peek(), presets_.selectedID().peek())) return;
    // The id is captured now, so a selection changed while the leave question is open does not
    // alter which preset returns.
    editing_.leave([this, id = presets_.selectedID().peek()] { presets_.choose(id); });
}

std::optional<ContextEQSettings> ContextDomain::autoPresetRules() {
    const auto& p = plugins_.plugins().get();
    return p ? p->contextEQ : std::nullopt;
}

std::vector<SeenTrack> ContextDomain::seenRows() {
    return playback_.seenMusic() ? playback_.seenMusic()->rows.get() : std::vector<SeenTrack>{};
}

const PresetList& ContextDomain::presets() { return presets_.presets().get(); }

std::string ContextDomain::selectedID() { return presets_.selectedID().get(); }

std::optional<NowPlayingFormat> ContextDomain::nowPlaying() { return playback_.nowPlaying().get(); }

std::optional<ContextOverlay> ContextDomain::overlay() { return presets_.overlay().get(); }

void ContextDomain::openAutoPresets() { windows_.openAutoPresets(); }

}  // namespace korvel::app
