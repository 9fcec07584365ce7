/*
 * Keeps one shown volume in step with local changes, the daemon's replies and its pushes. The
 * slider and the keys end in `changeVolume`, which shows the change, merges it into the pending
 * request and starts the sender if none runs. While `volumeSending_` is set, pushes are parked in
 * `volumeIgnored_`, and the sender later weighs them against its reply. A change of the shown
 * volume passes through `volumeChanged`, which outdates reads in flight and drops the engine gain.
 * Reads take a gate ticket before they start and show their result only if the ticket still holds.
 */
#include "app/store/domains/volume_domain.h"

#include <algorithm>

#include "app/json/coding.h"
#include "app/client/zov_error.h"
#include "app/store/volume_steps.h"

namespace korvel::app {

using namespace std::chrono_literals;
using Topic = ReplyGate::Topic;

namespace {
// Tests whether a value is held, not what it is: 0 dB or mute=false is still a change to send. The
// device alone is not.
bool empty(const VolumeRequest& request) { return !request.db && !request.mute; }
}  // namespace

VolumeDomain::VolumeDomain(StoreShared& shared, Around around) : shared_(shared), around_(std::move(around)) {
    volume_.onChange([this](const std::optional<Volume>& previous) { volumeChanged(previous); });
}

void VolumeDomain::volumeChanged(const std::optional<Volume>& previous) {
    // Outdates volume reads that started before this change, so their replies cannot overwrite it.
    shared_.replyGate().saw(Topic::volume);
    // A local change leaves `volumeApplied_` at the daemon's last value, which
    // `dropUnwritableVolume` returns to.
    if (!volumeLocal_) volumeApplied_ = volume_.peek();
    followUnread();
    const auto& now = volume_.peek();
    if (previous == now) return;
    dropEngineGain();
    // For example, a preset chosen at 0 s and a move from -20 to -18 dB at 25 s on the same output
    // and device sets the flag; the same move at 31 s does not. A change of device is no raise,
    // since the two levels are not comparable.
    if (presetChanged_ && previous && now && !raisedAfterPreset_.peek()) {
        const auto& output = around_.output.peek();
        const auto outputUID = output ? std::optional(output->uid) : std::nullopt;
        if (presetChanged_->outputUID == outputUID && previous->device == now->device && now->db > previous->db &&
            shared_.now() - presetChanged_->at <= 30s)
            raisedAfterPreset_.set(true);
    }
    // The gain was dropped above, so once the flag is set a changed volume needs a new read.
    if (raisedAfterPreset_.peek()) readEngineGain();
}

// The unread wait.

bool VolumeDomain::unreadState() const {
    // A status without a read state is not unread, and neither is a software volume, whatever the
    // status says.
    const auto& s = around_.status.peek();
    if (s.volumeRead != VolumeRead::unread) return false;
    return !volume_.peek() || !volume_.peek()->software;
}

bool VolumeDomain::volumeRowShown() {
    if (volumeUnreadShown_.get()) return true;
    if (!volume_.get()) return false;
    // `unreadState` only peeks, so this read is what ties the row to the status.
    around_.status.get();
    return !unreadState();
}

void VolumeDomain::followUnread() {
    if (!unreadState()) {
        if (unreadWaiting_) {
            unreadWaiting_->cancel();
            unreadWaiting_.reset();
        }
        if (volumeUnreadShown_.peek()) volumeUnreadShown_.set(false);
        return;
    }
    // A running wait is left alone. If repeated status or volume changes restarted it, the line
    // could be put off without end.
    if (volumeUnreadShown_.peek() || (unreadWaiting_ && !unreadWaiting_->done())) return;
    auto ticket = shared_.replyGate().take(Topic::unread);
    // The domain and ticket are parameters, not captures: a coroutine keeps its parameters in its
    // own frame, while captures would die with the lambda when this method returns.
    auto wait = [](VolumeDomain* domain, ReplyGate::Ticket ticket) -> Task<void> {
        auto pause = sleep(domain->unreadWait_);
        co_await pause;  // cancelled with the store or by a newer wait: touch nothing
        domain->unreadWaiting_.reset();
        if (domain->shared_.replyGate().verdict(ticket, false) != ReplyGate::Verdict::apply) co_return;
        if (domain->unreadState()) domain->volumeUnreadShown_.set(true);
    };
    unreadWaiting_ = shared_.start(wait(this, ticket));
}

void VolumeDomain::restartUnread() {
    // Outdates the ticket of the old wait, so that it cannot show the line even if it has already
    // woken.
    shared_.replyGate().saw(Topic::unread);
    if (unreadWaiting_) {
        unreadWaiting_->cancel();
        unreadWaiting_.reset();
    }
    if (volumeUnreadShown_.peek()) volumeUnreadShown_.set(false);
    followUnread();
}

// Reads.

Task<std::optional<Volume>> VolumeDomain::fetchVolume() {
    auto request = shared_.client().revisioned<Volume>("GET", "/volume");
    try {
        auto got = co_await std::move(request);
        co_return std::move(got.reply);
    } catch (const ZovError& e) {
        // These two statuses are an answer, "no volume", which callers show as none. Other
        // failures reach the caller and leave the shown volume alone.
        if (e.status == 503 || e.status == 409) co_return std::nullopt;
        throw;
    }
}

Task<void> VolumeDomain::readUnlessSending() {
    // The ticket comes before the request, so a volume shown while the read is under way wins over
    // its reply.
    auto ticket = shared_.replyGate().take(Topic::volume);
    auto reading = fetchVolume();
    std::optional<Volume> read = co_await std::move(reading);
    if (shared_.replyGate().verdict(ticket, false) == ReplyGate::Verdict::apply && !volumeSending_.peek())
        volume_.set(read);
}

void VolumeDomain::volumeCame(const std::string& data) { pushed(json::decode<std::optional<Volume>>(data)); }

void VolumeDomain::pushed(const std::optional<Volume>& next) {
    // Two levels of optional: the outer one says that something was pushed, the inner one may be
    // none because the daemon pushed "no volume". A later push replaces an earlier one.
    if (volumeSending_.peek())
        volumeIgnored_.emplace(next);  // the volume sender settles it
    else
        volume_.set(next);
}

void VolumeDomain::lost() {
    // Dropped here because setting none over none returns from `volumeChanged` before it reaches
    // the gain.
    dropEngineGain();
    std::optional<Volume> none;
    volume_.set(none);
}

bool VolumeDomain::dropUnwritableVolume() {
    const auto& v = volume_.peek();
    const auto read = around_.status.peek().volumeRead;
    // Writable means a volume is known and is software, has no read state, or was read fresh.
    // Otherwise the shown value goes back: with -20 applied and -12 shown by the slider, -20 is
    // shown again.
    if (v && (v->software || !read || *read == VolumeRead::fresh)) return false;
    volumePending_.set(VolumeRequest{});
    if (volume_.peek() != volumeApplied_) volume_.set(volumeApplied_);
    return true;
}

// Writes: changes shown at once and merged into one pending request, one sender that
// always sends the newest pending values and settles its replies against the daemon's
// pushed volumes.

void VolumeDomain::setVolume(double db) {
    const auto& shown = volume_.peek();
    // The cap is applied here, since `changeVolume` clamps to the device's range and not to the
    // limit. With a limit of -10, a slider at -4 asks for -10.
    if (shown && shown->limitDb) db = std::min(db, *shown->limitDb);
    std::optional<bool> mute;
    if (shown && shown->mute) mute = false;
    changeVolume(db, mute);
}

void VolumeDomain::changeVolume(std::optional<double> db, std::optional<bool> mute) {
    if (!volume_.peek()) return;
    Volume shown = *volume_.peek();
    VolumeRequest pending = volumePending_.peek();
    // The device is set as a pending request begins; changes merged into it later keep that
    // device.
    if (empty(pending)) pending.device = shown.device;
    // std::clamp is undefined when the upper bound lies below the lower, hence the inner max. In a
    // range of -60 to 0, a request for 3 becomes 0.
    if (db) {
        *db = std::clamp(*db, shown.minDb, std::max(shown.minDb, shown.maxDb));
        pending.db = db;
        shown.db = *db;
    }
    if (mute) {
        pending.mute = mute;
        shown.mute = *mute;
    }
    volumePending_.set(pending);
    volumeLocal_ = true;
    volume_.set(shown);
    volumeLocal_ = false;
    // With neither part given the request stays empty and no sender starts. A running sender picks
    // up the merged request on its next round.
    if (!volumeSender_.peek() && !empty(volumePending_.peek())) {
        volumeSender_.set(true);
        shared_.start(sendVolumes());
    }
}

Task<void> VolumeDomain::readVolumeSending() {
    // Pushes are shown directly again from here on. One that arrives during the read outdates the
    // ticket, so the later news wins.
    volumeSending_.set(false);
    volumeIgnored_.reset();
    auto ticket = shared_.replyGate().take(Topic::volume);
    auto reading = fetchVolume();
    std::optional<Volume> read = co_await std::move(reading);
    if (shared_.replyGate().verdict(ticket, false) == ReplyGate::Verdict::apply && empty(volumePending_.peek()))
        volume_.set(read);
}

Task<void> VolumeDomain::sendVolumes() {
    try {
        co_await sendVolumeLoop();
    } catch (const Cancelled&) {
        throw;  // the store is going away: touch nothing
    }
    // Cleared last, so that the next change starts a new sender.
    volumeSender_.set(false);
    volumeSending_.set(false);
    volumeIgnored_.reset();
}

Task<void> VolumeDomain::sendVolumeLoop() {
    ReplyGate& gate = shared_.replyGate();
    for (;;) {
        if (empty(volumePending_.peek())) co_return;
        if (dropUnwritableVolume()) co_return;
        volumeSending_.set(true);
        VolumeRequest request = volumePending_.peek();
        // Emptied before the POST so that changes made meanwhile gather in a new request. If -20
        // is on its way while the slider passes -18 and stops at -15, the next request carries -15
        // alone.
        volumePending_.set(VolumeRequest{});
        const std::int64_t connectionBefore = gate.connection;
        auto sending = shared_.client().revisioned<Volume, VolumeRequest>("POST", "/volume", request);
        std::optional<Volume> reply;
        // Kept and handled below, because co_await is not allowed inside a catch handler and the
        // recovery has to wait.
        std::exception_ptr failure;
        try {
            auto got = co_await std::move(sending);
            reply = std::move(got.reply);
        } catch (const Cancelled&) {
            throw;
        } catch (...) {
            failure = std::current_exception();
        }
        if (reply) {
            const auto& ignored = volumeIgnored_;
            // After a reconnect, or when a parked push differs from the reply, the order of the
            // two is unknown, so a new read decides: a reply of -15 against a push of -12 is
            // settled by GET. With newer changes pending the reply is not shown, as it would pull
            // the slider back.
            if (gate.connection != connectionBefore || (empty(volumePending_.peek()) && ignored && *ignored != reply)) {
                co_await readBack();
            } else if (empty(volumePending_.peek())) {
                volume_.set(reply);
            }
            continue;
        }
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            shared_.report(e, std::nullopt);
        }
        volumePending_.set(VolumeRequest{});
        // After a failed write the shown volume may be wrong, so it is read up to four times, with
        // 1.75 s of pauses in all. A new change ends the attempts and is sent instead.
        for (Executor::Duration pause : {Executor::Duration(0), Executor::Duration(250ms), Executor::Duration(500ms),
                                         Executor::Duration(1s)}) {
            if (pause > Executor::Duration(0)) {
                auto waiting = sleep(pause);
                co_await waiting;
            }
            if (!empty(volumePending_.peek())) break;
            volumeSending_.set(false);
            volumeIgnored_.reset();
            auto ticket = gate.take(Topic::volume);
            auto reading = fetchVolume();
            try {
                std::optional<Volume> read = co_await std::move(reading);
                if (gate.verdict(ticket, false) == ReplyGate::Verdict::apply && empty(volumePending_.peek()))
                    volume_.set(read);
                break;
            } catch (const Cancelled&) {
                throw;
            } catch (...) {
            }
        }
    }
}

// A failed read is reported and not thrown, so the sender goes on with its loop.
Task<void> VolumeDomain::readBack() {
    auto reading = readVolumeSending();
    try {
        co_await std::move(reading);
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& e) {
        shared_.report(e, std::nullopt);
    }
}

void VolumeDomain::setVolumeLimit(std::optional<double> db) {
    if (!volume_.peek() || !volume_.peek()->device) return;
    VolumeLimitRequest body{*volume_.peek()->device, db};
    // Taken at the user's action: a volume shown between now and the reply makes the reply stale.
    auto ticket = shared_.replyGate().take(Topic::volume);
    shared_.perform(AnalyticsAction::advanced, [this, body, ticket]() -> Task<void> {
        auto sending = shared_.client().revisioned<Volume, VolumeLimitRequest>("POST", "/volume/limit", body);
        auto reply = co_await std::move(sending);
        if (shared_.replyGate().verdict(ticket, false) == ReplyGate::Verdict::apply && !volumeSending_.peek())
            volume_.set(std::move(reply.reply));
    });
}

void VolumeDomain::pressVolumeKey(VolumeKey key, bool fine) {
    if (!volume_.peek() || !volume_.peek()->software) return;
    const Volume shown = *volume_.peek();
    const Volume next = pressVolumeStep(key, fine, shown);
    // Passes on just the parts the step changed. A press at the end of the range sends nothing but
    // still counts below.
    changeVolume(next.db != shown.db ? std::optional(next.db) : std::nullopt,
                 next.mute != shown.mute ? std::optional(next.mute) : std::nullopt);
    keyPresses_.set(keyPresses_.peek() + 1);
    // Each press starts the 2 s over, so three presses one second apart give one event with a
    // count of 3.
    if (keyBurst_) keyBurst_->cancel();
    auto burst = [](VolumeDomain* domain) -> Task<void> {
        auto waiting = sleep(2s);
        co_await waiting;  // a cancelled burst (a newer press, or the store's end) stops here
        domain->shared_.usage().capture(events::volumeKeysUsed(domain->keyPresses_.peek()));
        domain->keyPresses_.set(0);
    };
    keyBurst_ = shared_.start(burst(this));
}

void VolumeDomain::presetChosen(std::optional<std::string> outputUID) {
    // Starts a new 30 s window and forgets a raise that belonged to the preset before.
    presetChanged_ = PresetChange{shared_.now(), std::move(outputUID)};
    if (raisedAfterPreset_.peek()) raisedAfterPreset_.set(false);
}

void VolumeDomain::outputChanged() {
    presetChanged_.reset();
    if (raisedAfterPreset_.peek()) raisedAfterPreset_.set(false);
}

// The engine gain.

Job VolumeDomain::readEngineGain() {
    auto ticket = shared_.replyGate().take(Topic::gain);
    auto read = [](VolumeDomain* domain, ReplyGate::Ticket ticket) -> Task<void> {
        auto request = domain->shared_.client().revisioned<EngineGainReply>("GET", "/state");
        std::optional<Revisioned<EngineGainReply>> reply;
        try {
            reply = co_await std::move(request);
        } catch (const Cancelled&) {
            throw;
        } catch (...) {
        }
        // A failed or outdated read touches nothing. A current one either sets the readout or
        // clears it.
        const bool current = reply && domain->shared_.replyGate().verdict(ticket, false) == ReplyGate::Verdict::apply;
        const bool busy = (domain->sweepTuneActive && domain->sweepTuneActive()) ||
                          (domain->measuring && domain->measuring());
        // Asked after the reply has come, so a solo, compare or measurement begun during the read
        // counts too.
        const bool plain = domain->around_.plainGain() && !busy;
        // A reply of revision 41 is too old once the store has seen 42. A reply without a revision
        // passes.
        const bool fresh = reply && (!reply->revision || *reply->revision >= domain->around_.stateRevision());
        if (current && plain && fresh && reply->reply.headroom)
            domain->engineGain_.set(EngineGain::from(*reply->reply.headroom, reply->revision));
        else if (current)
            domain->dropEngineGain();
    };
    return shared_.start(read(this, ticket));
}

void VolumeDomain::dropEngineGain() {
    shared_.replyGate().saw(Topic::gain);
    offPending_ = false;
    if (engineGain_.peek()) engineGain_.set(std::nullopt);
}

void VolumeDomain::enabledChanged(bool enabled) {
    shared_.replyGate().saw(Topic::gain);
    // Switching on clears the mark, and so does switching off with no readout to carry.
    offPending_ = !enabled && engineGain_.peek().has_value();
}

void VolumeDomain::stateCame(const EQState& state) {
    const auto& gain = engineGain_.peek();
    if (!gain) return;
    if (state.audition || !state.revision || !gain->revision) {
        dropEngineGain();
        return;
    }
    // A state no newer than the readout says nothing about it.
    if (*gain->revision >= *state.revision) return;
    // With a readout at 41, the switched-off state 42 is taken as the switch itself and the
    // readout moves to 42. A jump to 43 may hide another change, so the readout is dropped.
    if (offPending_ && *state.revision == *gain->revision + 1 && !state.enabled) {
        offPending_ = false;
        EngineGain carried = *gain;
        carried.revision = state.revision;
        engineGain_.set(carried);
        return;
    }
    dropEngineGain();
}

}  // namespace korvel::app
