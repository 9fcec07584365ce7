// The user's auto-preset choices on their way to the daemon: each choice is recorded and
// shown at once, then one send loop at a time posts the whole rule set, with every pending
// choice laid over the daemon's last settings, to the "context-eq" plugin, until nothing
// is pending. While the iCloud keys carry the assignments, nothing is sent from here.
#include "app/store/eq_store.h"

namespace korvel::app {

// True from the moment an adoption begins, not just when it is complete, so the send loop stops
// before the keys take over.
bool EQStore::syncOwnsContext() const {
    if (!keySync || !keySync->keys) return false;
    return keySync->keys->adopted.has_value() || syncAdopting;
}

bool EQStore::contextEQAvailable() {
    const auto& p = plugins.get();
    return p && p->contextEQ && pluginEnabled("context-eq");
}

// Saving goes before the dropped choice: the second note shows only when nothing is suspended,
// pending or being saved by the keys.
std::optional<AppMessage> EQStore::contextAssignmentNote() {
    if (contextAssignmentsSuspended.get() || contextAssignments.get().hasPending() || contextKeysSaving)
        return AppMessage::english_("Saving auto presets\u2026");
    if (contextChoiceDropped)
        return AppMessage::english_("The preset you chose no longer exists, so that auto preset wasn't saved.");
    return std::nullopt;
}

// An empty presetID removes the assignment, so only a real choice is checked against the presets.
// A call without known settings or with an unknown preset is ignored.
void EQStore::assignContext(ContextScope scope, const std::string& key, std::optional<std::string> presetID) {
    const auto& p = plugins.peek();
    if (!p || !p->contextEQ) return;
    if (presetID && !playingPreset(presets.peek(), *presetID)) return;
    assign(scope, key, std::move(presetID));
}

void EQStore::assign(ContextScope scope, const std::string& key, std::optional<std::string> presetID) {
    const bool synced = syncOwnsContext();
    contextChoiceDropped = false;
    // The ledger hears every choice, also while this store sends the rules itself, so
    // that the other computers learn it once sync takes the rules over.
    if (keySync && keySync->keys && keySync->keys->assigned) keySync->keys->assigned(scope, key, presetID);
    if (keySync) keySync->uploads();
    // With sync in charge the choice lives in the ledger, from which contextView lays it over the
    // settings; it is not recorded as pending here.
    if (synced) {
        showContext();
        return;
    }
    // The preset is moved away here, so the ledger has to be told before this step.
    contextAssignments.modify([&](ContextEQAssignments& a) { a.record(scope, key, std::move(presetID)); });
    // While suspended, or before the first snapshot, the choice is only held; it is shown after
    // the next read.
    if (!contextAssignmentsSuspended.peek() && contextAssignments.peek().snapshot) showContext();
    if (sendContextAssignments) sendContextAssignments();
}

// Asked before each post and again after its reply, because during the wait sync may take over, a
// deletion may begin, sending may be suspended or the connection may change.
bool EQStore::contextSendMayRun(const ReplyGate::Ticket& ticket) const {
    return !syncOwnsContext() && !contextAssignmentsSuspended.peek() && deleting.empty() &&
           gate.verdict(ticket, false) == ReplyGate::Verdict::apply;
}

// May be called at any time: a running loop picks up new choices by itself, and without pending
// ones nothing starts.
void EQStore::startContextSend() {
    if (syncOwnsContext() || contextAssignmentsSuspended.peek() || !deleting.empty()) return;
    if ((contextSender && contextSender->valid() && !contextSender->done()) || !contextAssignments.peek().hasPending())
        return;
    contextSender = start(contextSendLoop(gate.take(std::nullopt)));
}

Task<void> EQStore::contextSendLoop(ReplyGate::Ticket ticket) {
    // Runs on each normal way out of the loop, but not on cancellation, where the exception passes
    // it by and the store is left untouched.
    auto ended = [this] {
        contextSender.reset();
        if (syncInitial) feedSync();
    };
    for (;;) {
        if (!contextSendMayRun(ticket)) break;
        // Choices of presets that have since gone are dropped before posting, and the user gets a
        // note. Removals name no preset and stay.
        std::set<std::string> listed;
        for (const Preset& p : presets.peek()) listed.insert(p.id);
        bool dropped = false;
        contextAssignments.modify([&](ContextEQAssignments& a) { dropped = a.dropChoices(listed); });
        if (dropped) {
            contextChoiceDropped = true;
            showContext();
        }
        const ContextEQAssignments& held = contextAssignments.peek();
        const std::optional<ContextEQSettings> rules = held.settings();
        // Without a daemon snapshot there is no full rule set to post, so the loop ends and the
        // choices stay pending.
        if (!held.hasPending() || !rules) break;
        // A copy, since held refers to live state that can change during the request. If A was
        // sent for a key and the user picks B meanwhile, finish finds a different edit, keeps B,
        // and the next round posts it.
        const ContextEQAssignments::Edits sent = held.pending;
        std::optional<Revisioned<ContextEQSettings>> reply;
        std::exception_ptr failure;
        try {
            auto request = client_.revisioned<ContextEQSettings, ContextEQSettings>("POST", "/plugins/context-eq", *rules);
            reply = co_await std::move(request);
        } catch (const Cancelled&) {
            throw;
        } catch (...) {
            failure = std::current_exception();
        }
        if (reply) {
            const bool current = gate.verdict(ticket, false) == ReplyGate::Verdict::apply;
            // The highest revision is kept: with 7 held, a reply of 5 changes nothing. A reply
            // without a revision is remembered as unknown instead.
            if (reply->revision)
                legacyCommitted = legacyCommitted ? std::max(*legacyCommitted, *reply->revision) : *reply->revision;
            else
                legacyUnknown = true;
            // A reply that belongs to an earlier connection still takes the sent edits off the
            // pending list, but its settings are not adopted.
            contextAssignments.modify([&](ContextEQAssignments& a) {
                a.finish(sent, current ? std::optional(reply->reply) : std::nullopt, reply->revision);
            });
            if (!current) break;
        } else {
            // The daemon may have applied a write whose reply failed. The sent edits are not
            // retried: they are dropped, the failure is reported and a resync is asked for, while
            // newer choices go out in the next round.
            legacyUnknown = true;
            contextAssignments.modify([&](ContextEQAssignments& a) { a.finish(sent, std::nullopt, std::nullopt); });
            reportFailure(failure, AnalyticsAction::pluginSetting);
            resync();
        }
        if (!contextSendMayRun(ticket)) break;
        showContext();
    }
    ended();
}

std::optional<std::string> EQStore::contextKey(ContextScope scope) {
    const auto& p = plugins.get();
    if (!p || !p->contextEQ || !pluginEnabled("context-eq")) return std::nullopt;
    const auto& now = nowPlaying.get();
    if (!now || !now->identity) return std::nullopt;
    const ContextIdentity& id = *now->identity;
    switch (scope) {
        case ContextScope::track: return id.track;
        case ContextScope::album: return id.album;
        // On a compilation the artist scope has no key; when it is not known whether it is one,
        // the artist is used.
        case ContextScope::artist: return id.compilation.value_or(false) ? std::nullopt : id.artist;
    }
    return std::nullopt;
}

namespace {
constexpr const char* kByName = "matched by name: may match others with this name";
// The enumerator's value is the index into the name table, so both must keep the same order.
std::string scopeWord(ContextScope scope) { return std::string(json::EnumNames<ContextScope>::names[static_cast<std::size_t>(scope)].second); }
}  // namespace

std::string EQStore::contextAssignmentLabel(ContextScope scope) {
    if (!contextKey(scope)) {
        switch (scope) {
            case ContextScope::track: return localized("This track \u00b7 can't tell what's playing");
            case ContextScope::album: return localized("This album \u00b7 can't tell what's playing");
            case ContextScope::artist: return localized("This artist \u00b7 can't tell what's playing");
        }
    }
    const auto& now = nowPlaying.get();
    // Only the artist can be matched by name alone; track and album are labelled as stable IDs.
    const bool byName = scope == ContextScope::artist && now && now->identity && now->identity->artistByName;
    return "This " + scopeWord(scope) + " \u00b7 " + (byName ? kByName : "stable ID");
}

std::string EQStore::contextStatus() {
    if (const auto& o = overlay.get()) {
        const Preset* p = playingPreset(presets.get(), o->preset);
        // If the overlay's preset is not among the presets, its raw id is shown in place of the
        // name.
        return (p ? p->name : o->preset) + " \u00b7 " + scopeWord(o->scope) + " \u00b7 " + (o->byName ? kByName : "stable ID");
    }
    for (ContextScope scope : allContextScopes)
        if (contextKey(scope)) return localized("Playing your selected preset.");
    return "Can't tell what's playing, so nothing is assigned.";
}

void EQStore::backToBaseline() {
    if (!overlay.peek() || !playingPreset(presets.peek(), selectedID.peek())) return;
    // The id is captured by value now, so the preset chosen is the one selected at the time of the
    // call.
    leave([this, id = selectedID.peek()] { choose(id); });
}

}  // namespace korvel::app
