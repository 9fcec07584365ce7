// Keep full volume's road through the running daemon: device reads and writes through
// engine control, the protective cut handed as a chain and confirmed playing, raises only
// under that chain, and the move's records saved as store revisions.

#include <chrono>

#include "zov/engine/control.h"
#include "zov/services/daemon_volume.h"
#include "zov/services/volume_service.h"
#include "zov/support/log.h"

namespace zov {

namespace {

using namespace std::chrono_literals;

// Passed to chain_plays, which looks again every 2 ms, so a cut gets roughly 125 looks (250 / 2)
// before it counts as unconfirmed. Its wait has to stay under a second.
constexpr auto kCutConfirmWait = 250ms;
constexpr const char* kNotSaved = "zov.json isn't saved to";

}  // namespace

std::optional<korvel::engine::Volume> DaemonVolume::read(const std::string& uid) { return volume_.read_own(uid); }

// The empty third argument leaves the mute switch out of the request, just as mute leaves the
// level out. The "no audio" answer is returned but not logged.
std::optional<std::string> DaemonVolume::write(const std::string& uid, double db) {
    if (!engine_.control) return std::string("no audio");
    auto error = engine_.control->set_volume_on(uid, db, std::nullopt);
    if (error && *error != "no audio") log::line("zov: gain moving: writing the output's volume: " + *error);
    return error;
}

// Checks the ack twice. The first look refuses a stale one without queueing; the second is the one
// that counts, since a newer chain may be handed or the output may change while this thread waits
// for raise_lock.
std::optional<std::string> DaemonVolume::raise(const std::string& uid, const RaiseAck& ack, double db) {
    if (auto refusal = engine_.raise_holds(uid, ack)) return refusal;
    auto serial = volume_.raise_lock.lock();
    if (auto refusal = engine_.raise_holds(uid, ack)) return refusal;
    if (!engine_.control) return std::string("no audio");
    auto error = engine_.control->raise_volume_on(uid, ack.ticket, db);
    if (error && *error != "no audio") log::line("zov: gain moving: raising the output's volume: " + *error);
    return error;
}

std::optional<double> DaemonVolume::settle(const std::string& uid, std::chrono::nanoseconds wait, double before) {
    if (!engine_.control) return std::nullopt;
    return engine_.control->settled_on(uid, wait, before);
}

// Vouches for no chain handed earlier, so in this class an ack comes only from cut.
std::optional<RaiseAck> DaemonVolume::current(const std::string&) { return std::nullopt; }

std::optional<RaiseAck> DaemonVolume::cut(const std::string& uid, double db) {
    if (engine_.volume_device() != uid || !engine_.control) return std::nullopt;
    // The cut goes to the engine the way every chain does: through engine control.
    const std::optional<std::uint64_t> ticket = engine_.control->hand_lowered(uid, db);
    if (!ticket) return std::nullopt;
    // raise_holds compares the ack's ticket with chain_id: were 7 still stored after 8 is handed
    // here, the raise under this very cut would be refused.
    engine_.chain_id.store(*ticket);
    // The output is looked at again because it may have changed during the wait, and an ack naming
    // the old one must not cover a raise.
    if (!engine_.chain_plays(*ticket, kCutConfirmWait) || engine_.volume_device() != uid) return std::nullopt;
    return RaiseAck{uid, *ticket};
}

std::optional<std::string> DaemonVolume::mute(const std::string& uid, bool on) {
    if (!engine_.control) return std::string("no audio");
    return engine_.control->set_volume_on(uid, std::nullopt, on);
}

// An empty `moved` is passed on to set_moved as an empty value. The save can fail in two ways, in
// quiet_write itself or in set_moved, whose text lands in `unset`; either text is logged and
// returned, and none means neither failed.
std::optional<std::string> DaemonVolume::record(const std::string& uid, const std::optional<gain_move::Moved>& moved) {
    if (store_.store_refused) return std::string(kNotSaved);
    std::optional<StatusText> unset;
    const std::optional<korvel::json::Value> value =
        moved ? std::optional<korvel::json::Value>(gain_move::moved_to_json(*moved)) : std::nullopt;
    if (auto failure = store_.quiet_write([&](Store& next) { unset = next.set_moved(uid, value); })) {
        log::line("zov: gain moving: saving the move: " + failure->text);
        return failure->text;
    }
    if (unset) {
        log::line("zov: gain moving: saving the move: " + unset->text);
        return unset->text;
    }
    return std::nullopt;
}

// The reason is logged before the store is asked, so it is noted even when nothing can be saved.
std::optional<std::string> DaemonVolume::ineligible(const std::string& uid, const std::string& reason) {
    log::line("zov: gain moving: off for good on this output: " + reason);
    if (store_.store_refused) return std::string(kNotSaved);
    StatusText unset;
    bool recorded = true;
    auto failure = store_.quiet_write([&](Store& next) {
        korvel::json::Value* record = next.record(uid, std::nullopt, &unset);
        if (record == nullptr) {
            recorded = false;
            return;
        }
        (*record)["gain_moving"] = false;
        record->erase("gain_moving_probed");
        (*record)["gain_moving_ineligible"] = reason;
    });
    if (failure) {
        log::line("zov: gain moving: saving that it's off: " + failure->text);
        return failure->text;
    }
    if (!recorded) {
        log::line("zov: gain moving: saving that it's off: " + unset.text);
        return unset.text;
    }
    return std::nullopt;
}

}  // namespace zov
