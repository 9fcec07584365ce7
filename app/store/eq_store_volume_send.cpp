// The store's volume writes: changes shown at once and merged into one pending request,
// one sender that always sends the newest pending values and settles its replies against
// the daemon's pushed volumes, the output's volume cap, and the volume keys.
#include "app/store/eq_store.h"

#include <algorithm>

#include "app/client/zov_error.h"

namespace korvel::app {

using namespace std::chrono_literals;
using Topic = ReplyGate::Topic;

namespace {
// The device does not count: a request that names only a device has nothing to send.
bool empty(const VolumeRequest& request) { return !request.db && !request.mute; }
}  // namespace

Task<std::optional<Volume>> EQStore::fetchVolume() {
    auto request = client_.revisioned<Volume>("GET", "/volume");
    try {
        auto got = co_await std::move(request);
        co_return std::move(got.reply);
    } catch (const ZovError& e) {
        // These two statuses mean there is no volume to show, so they become a result the caller
        // can apply. Other errors are thrown on, which is what makes sendVolumeLoop() try again.
        if (e.status == 503 || e.status == 409) co_return std::nullopt;
        throw;
    }
}

void EQStore::setVolume(double db) {
    const auto& shown = volume.peek();
    if (shown && shown->limitDb) db = std::min(db, *shown->limitDb);
    std::optional<bool> mute;
    // Setting a level also unmutes, but only where the volume has a mute state at all.
    if (shown && shown->mute) mute = false;
    changeVolume(db, mute);
}

void EQStore::changeVolume(std::optional<double> db, std::optional<bool> mute) {
    if (!volume.peek()) return;
    Volume shown = *volume.peek();
    VolumeRequest pending = volumePending.peek();
    // The device is fixed when a batch of changes begins; later changes merged into it keep that
    // device.
    if (empty(pending)) pending.device = shown.device;
    // The inner max keeps the bounds in order, since std::clamp is undefined when the upper one is
    // below the lower. With minDb -60 and maxDb -70 the result is -60.
    if (db) {
        *db = std::clamp(*db, shown.minDb, std::max(shown.minDb, shown.maxDb));
        pending.db = db;
        shown.db = *db;
    }
    if (mute) {
        pending.mute = mute;
        shown.mute = *mute;
    }
    volumePending.set(pending);
    // Set around this one call so that the volume's change handler does not take the local value
    // for an applied one.
    volumeLocal = true;
    volume.set(shown);
    volumeLocal = false;
    // At most one sender runs. While it does, a change is only left in volumePending, and the loop
    // picks it up after the current reply.
    if (!volumeSender.peek() && !empty(volumePending.peek())) {
        volumeSender.set(true);
        start(sendVolumes());
    }
}

Task<void> EQStore::readVolumeSending() {
    volumeSending.set(false);
    volumeIgnored.set(std::nullopt);
    // The ticket is taken before the request, so that the verdict covers what happened during the
    // read. A change that became pending meanwhile also keeps its shown value.
    auto ticket = gate.take(Topic::volume);
    auto reading = fetchVolume();
    std::optional<Volume> read = co_await std::move(reading);
    if (gate.verdict(ticket, false) == ReplyGate::Verdict::apply && empty(volumePending.peek())) volume.set(read);
}

Task<void> EQStore::sendVolumes() {
    try {
        co_await sendVolumeLoop();
    } catch (const Cancelled&) {
        throw;  // the store is going away: touch nothing
    }
    // Without this reset changeVolume() would never start another sender.
    volumeSender.set(false);
    volumeSending.set(false);
    volumeIgnored.set(std::nullopt);
}

Task<void> EQStore::sendVolumeLoop() {
    for (;;) {
        if (empty(volumePending.peek())) co_return;
        if (dropUnwritableVolume()) co_return;
        volumeSending.set(true);
        VolumeRequest request = volumePending.peek();
        // Emptied before the wait, so changes made during the send gather in a new request. If
        // -19, -18 and -17 come while -20 is being sent, one more request follows, with -17.
        volumePending.set(VolumeRequest{});
        const std::int64_t connectionBefore = gate.connection;
        auto sending = client_.revisioned<Volume, VolumeRequest>("POST", "/volume", request);
        std::optional<Volume> reply;
        std::exception_ptr failure;
        try {
            auto got = co_await std::move(sending);
            reply = std::move(got.reply);
        } catch (const Cancelled&) {
            throw;
        } catch (...) {
            // Kept for later because a coroutine cannot await inside a catch handler, and the
            // recovery below has to.
            failure = std::current_exception();
        }
        if (reply) {
            const auto& ignored = volumeIgnored.peek();
            // The reply alone does not settle the volume after a reconnect, or when a pushed
            // volume set aside during the send differs from it; the daemon is asked again. With a
            // newer change pending on the same connection the reply is dropped, as the next round
            // replaces it.
            if (gate.connection != connectionBefore || (empty(volumePending.peek()) && ignored && *ignored != reply)) {
                co_await readBack();
            } else if (empty(volumePending.peek())) {
                volume.set(reply);
            }
            continue;
        }
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            report(e, std::nullopt);
        }
        // Changes made during the failed send are dropped with it. The volume is then read up to
        // four times, with 1.75 s of pauses in all.
        volumePending.set(VolumeRequest{});
        for (Executor::Duration pause : {Executor::Duration(0), Executor::Duration(250ms), Executor::Duration(500ms),
                                         Executor::Duration(1s)}) {
            if (pause > Executor::Duration(0)) {
                auto waiting = sleep(pause);
                co_await waiting;
            }
            // A change made during a pause ends the recovery; the outer loop sends it.
            if (!empty(volumePending.peek())) break;
            volumeSending.set(false);
            volumeIgnored.set(std::nullopt);
            auto ticket = gate.take(Topic::volume);
            auto reading = fetchVolume();
            try {
                std::optional<Volume> read = co_await std::move(reading);
                if (gate.verdict(ticket, false) == ReplyGate::Verdict::apply && empty(volumePending.peek()))
                    volume.set(read);
                // Any answer ends the attempts, even one the gate refuses; only a thrown error
                // leads to the next pause.
                break;
            } catch (const Cancelled&) {
                throw;
            } catch (...) {
            }
        }
    }
}

// A failed read is reported and goes no further, so the send loop carries on.
Task<void> EQStore::readBack() {
    auto reading = readVolumeSending();
    try {
        co_await std::move(reading);
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& e) {
        report(e, std::nullopt);
    }
}

void EQStore::setVolumeLimit(std::optional<double> db) {
    if (!volume.peek() || !volume.peek()->device) return;
    VolumeLimitRequest body{*volume.peek()->device, db};
    auto ticket = gate.take(Topic::volume);
    perform(AnalyticsAction::advanced, [this, body, ticket]() -> Task<void> {
        auto sending = client_.revisioned<Volume, VolumeLimitRequest>("POST", "/volume/limit", body);
        auto reply = co_await std::move(sending);
        // While a volume send is under way its own reply settles the volume, so this one is not
        // applied.
        if (gate.verdict(ticket, false) == ReplyGate::Verdict::apply && !volumeSending.peek())
            volume.set(std::move(reply.reply));
    });
}

void EQStore::pressVolumeKey(VolumeKey key, bool fine) {
    if (!volume.peek() || !volume.peek()->software) return;
    const Volume shown = *volume.peek();
    const Volume next = pressVolumeStep(key, fine, shown);
    // Only what the key changed is passed on. At the top of the range neither may change; then
    // nothing is sent, but the press is still counted.
    changeVolume(next.db != shown.db ? std::optional(next.db) : std::nullopt,
                 next.mute != shown.mute ? std::optional(next.mute) : std::nullopt);
    keyPresses.set(keyPresses.peek() + 1);
    // Each press restarts the 2 s wait, so five quick presses are captured as one event with a
    // count of 5.
    if (keyBurst) keyBurst->cancel();
    auto burst = [](EQStore* store) -> Task<void> {
        auto waiting = sleep(2s);
        co_await waiting;  // a cancelled burst (a newer press, or the store's end) stops here
        store->analytics->capture(events::volumeKeysUsed(store->keyPresses.peek()));
        store->keyPresses.set(0);
    };
    keyBurst = start(burst(this));
}

}  // namespace korvel::app
