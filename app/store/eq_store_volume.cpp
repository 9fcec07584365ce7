// The store's volume and engine-gain group: the volume's change handler, the wait before
// the panel says the output's volume cannot be read, forgetting a volume that can no
// longer be written, and the engine-gain readout.
#include "app/store/eq_store.h"

namespace korvel::app {

using namespace std::chrono_literals;
using Topic = ReplyGate::Topic;

// The order matters: the gate, volumeApplied and the unread wait are brought up to date even when
// the value is equal to the last one, and only then does an unchanged volume return early.
void EQStore::installVolumeHandlers() {
    volume.onChange([this](const std::optional<Volume>& previous) {
        gate.saw(Topic::volume);
        // volumeLocal is true only while changeVolume() sets its own value, so volumeApplied keeps
        // the last volume that was not a local change. dropUnwritableVolume() goes back to it.
        if (!volumeLocal) volumeApplied = volume.peek();
        followUnread();
        const auto& now = volume.peek();
        if (previous == now) return;
        dropEngineGain();
        if (presetChanged && previous && now && !raisedAfterPreset.peek()) {
            const auto outputUID = output.peek() ? std::optional(output.peek()->uid) : std::nullopt;
            // A raise from -20 to -18 dB, 10 s after the preset change on the same output and
            // device, sets the flag; the same raise after 31 s does not.
            if (presetChanged->outputUID == outputUID && previous->device == now->device && now->db > previous->db &&
                clock() - presetChanged->at <= 30s)
                raisedAfterPreset.set(true);
        }
        // The readout was dropped above, so while the flag is set it is read again after each
        // change of volume.
        if (raisedAfterPreset.peek()) readEngineGain();
    });
}

bool EQStore::unreadState() const {
    const auto& s = status.peek();
    if (s.volumeRead != VolumeRead::unread) return false;
    // A software volume is known without reading the output, so it never counts as unread.
    return !volume.peek() || !volume.peek()->software;
}

bool EQStore::volumeRowShown() {
    if (volumeUnreadShown.get()) return true;
    if (!volume.get()) return false;
    // The value is not used: this reads status through get(), because unreadState() looks at it
    // only through peek().
    status.get();
    return !unreadState();
}

void EQStore::followUnread() {
    if (!unreadState()) {
        if (unreadWaiting_) {
            unreadWaiting_->cancel();
            unreadWaiting_.reset();
        }
        if (volumeUnreadShown.peek()) volumeUnreadShown.set(false);
        return;
    }
    // A wait under way is left to run, so a stream of volume changes cannot keep putting the
    // notice off.
    if (volumeUnreadShown.peek() || (unreadWaiting_ && !unreadWaiting_->done())) return;
    auto ticket = gate.take(Topic::unread);
    // Store and ticket are parameters, not captures: the coroutine's frame keeps its parameters,
    // while captures would end with this local lambda.
    auto wait = [](EQStore* store, ReplyGate::Ticket ticket) -> Task<void> {
        auto pause = sleep(store->unreadWait);
        co_await pause;  // cancelled with the store or by a newer wait: touch nothing
        // Cleared before the verdict, so a refused ticket still leaves followUnread() free to
        // start another wait.
        store->unreadWaiting_.reset();
        if (store->gate.verdict(ticket, false) != ReplyGate::Verdict::apply) co_return;
        if (store->unreadState()) store->volumeUnreadShown.set(true);
    };
    unreadWaiting_ = start(wait(this, ticket));
}

bool EQStore::dropUnwritableVolume() {
    const auto& v = volume.peek();
    const auto read = status.peek().volumeRead;
    // Pending changes are kept for a software volume, a fresh reading or a status that tells
    // nothing of reading. Otherwise, or with no volume at all, they are discarded.
    if (v && (v->software || !read || *read == VolumeRead::fresh)) return false;
    volumePending.set(VolumeRequest{});
    if (volume.peek() != volumeApplied) volume.set(volumeApplied);
    return true;
}

void EQStore::readEngineGain() {
    auto ticket = gate.take(Topic::gain);
    auto read = [](EQStore* store, ReplyGate::Ticket ticket) -> Task<void> {
        auto request = store->client_.revisioned<EngineGainReply>("GET", "/state");
        std::optional<Revisioned<EngineGainReply>> reply;
        try {
            reply = co_await std::move(request);
        } catch (const Cancelled&) {
            throw;
        } catch (...) {
        }
        // A failed request leaves no reply, so current is false and neither branch below runs: the
        // readout stays as it was.
        const bool current = reply && store->gate.verdict(ticket, false) == ReplyGate::Verdict::apply;
        const bool busy = store->comparing.peek() || (store->sweepTuneActive && store->sweepTuneActive()) ||
                          (store->measuring && store->measuring());
        const bool plain = store->enabled.peek() && !store->bandSolo.soloBand.peek() && !busy;
        // With the state at revision 12, a reply of revision 11 is too old and the readout is
        // dropped; a reply without a revision passes.
        const bool fresh = reply && (!reply->revision || *reply->revision >= store->stateRevision);
        if (current && plain && fresh && reply->reply.headroom)
            store->engineGain.set(EngineGain::from(*reply->reply.headroom, reply->revision));
        else if (current)
            store->dropEngineGain();
    };
    start(read(this, ticket));
}

void EQStore::dropEngineGain() {
    gate.saw(Topic::gain);
    offPending = false;
    if (engineGain.peek()) engineGain.set(std::nullopt);
}

void EQStore::stateCame(const EQState& state) {
    const auto& gain = engineGain.peek();
    if (!gain) return;
    if (state.audition || !state.revision || !gain->revision) {
        dropEngineGain();
        return;
    }
    if (*gain->revision >= *state.revision) return;
    // Switching off is the one change the readout survives. With the gain at revision 7 and
    // offPending set, a disabled state of revision 8 carries it on to 8; revision 9 means
    // something else changed too, and it is dropped.
    if (offPending && *state.revision == *gain->revision + 1 && !state.enabled) {
        offPending = false;
        EngineGain carried = *gain;
        carried.revision = state.revision;
        engineGain.set(carried);
        return;
    }
    dropEngineGain();
}

}  // namespace korvel::app
