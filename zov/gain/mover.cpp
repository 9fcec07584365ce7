/*
 * Raises an output's own volume above the user's level, matches the raise with a digital cut on
 * the chain, and brings the output back down with proof by reading. Every pass first lets follow
 * bring the state in line with the current output, then go lowers or raises toward target, and
 * tidy trims the cut. Raising runs strictly as record, cut, re-read, device, so that an
 * interruption leaves a record or a cut too large, not an uncovered raise. Downward moves go
 * through confirm_lowered, which works from a Moved record alone and so also serves outputs
 * without a Moving. A true result from the write, record, mute and raise calls on HardwareVolume
 * is handled here as failure.
 */
#include "zov/gain/mover.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace zov::gain_move {

namespace {

// The margin keeps rounding noise from counting as movement: -20.00 is not above -20.005, but it
// is above -20.02.
bool above(double a, double b) { return a > b + kSame; }
bool same(double a, double b) { return !above(a, b) && !above(b, a); }

std::string two_decimals(double db) {
    char text[40];
    std::snprintf(text, sizeof text, "%.2f", db);
    return text;
}

}  // namespace

// Takes the worst case of what was read and what is unconfirmed: current -20, peak -14 and
// lowering_from -12 give -12.
double Moving::top() const {
    double highest = current_db;
    if (peak) highest = std::max(highest, *peak);
    if (lowering_from) highest = std::max(highest, *lowering_from);
    return highest;
}

// An unconfirmed peak or lowering counts as raised even when the last reading equals the base, so
// quit still acts on it.
bool Moving::raised() const { return above(current_db, base_db) || peak || lowering_from; }

void Moving::moved_externally(double level_db) {
    // During an unconfirmed lowering a new reading may just be the device on its way down, so the
    // base is left alone and lowering_from can only grow.
    if (lowering_from) {
        lowering_from = std::max({*lowering_from, current_db, peak.value_or(current_db), level_db});
        current_db = level_db;
        return;
    }
    // The user moved the volume by hand: the raise stays and their level moves with it.
    const double moved_base = level_db - (current_db - base_db);
    // With base -20 and current -14, a reading of -17 gives a base of -23, keeping the 6 dB raise.
    // Once hands_off is set the base may only go down, so a device that drifts upward cannot push
    // the user's level up.
    if (!(hands_off && moved_base > base_db)) base_db = moved_base;
    current_db = level_db;
    // Caps target at this level and stops go from raising further, so the mover does not work
    // against the user's hand; request clears it.
    held_at = level_db;
}

// With base -20, headroom 8 and limit -14, the raise would reach -12 but is cut to -14.5. The last
// max keeps the result at the base when the limit or the range would push it lower, so the mover
// never aims below the user's level.
double target(const Moving& moving, const GainOutput& out, double headroom_db) {
    // Aiming at the base makes the callers undo any raise that is no longer allowed.
    if (moving.lowering_from || moving.hands_off || !out.may_move) return moving.base_db;
    double level = moving.base_db + std::min(std::max(headroom_db, 0.0), kLargestRaiseDb);
    level = std::min(level, moving.max_db);
    if (out.limit) level = std::min(level, *out.limit - kBelowLimitDb);
    if (moving.held_at) level = std::min(level, *moving.held_at);
    return std::max(level, moving.base_db);
}

void keep(HardwareVolume& hw, Moving& moving) {
    const double top = moving.top();
    const double raise = top - moving.base_db;
    if (!above(raise, 0.0)) {
        // Nothing stands above the base but a record remains, so lower is used to prove the level
        // and clear it. An open lowering is skipped here because lower itself calls keep.
        if (!moving.lowering_from && moving.saved) lower(hw, moving, moving.base_db);
        return;
    }
    const Moved wanted{raise, top, false};
    // Saves a store write when the record already says the same. A record with muted_by_zov set is
    // rewritten, since wanted carries false.
    if (moving.saved && same(moving.saved->db, raise) && same(moving.saved->at, top) && !moving.saved->muted_by_zov) return;
    // saved changes only after a successful write, so a failed one is tried again by the next
    // keep.
    if (!hw.record(moving.uid, wanted)) moving.saved = wanted;
}

// Hands the work to confirm_lowered and folds the result back into the Moving. The return value
// reports only a refused write; whether the output came down must be read from current_db, peak
// and lowering_from.
bool lower(HardwareVolume& hw, Moving& moving, double target_db) {
    if (!moving.peak && !moving.lowering_from && !above(moving.current_db, target_db)) {
        // Only a device at its base with a record still saved goes on, to clear it.
        if (!moving.saved || above(moving.current_db, moving.base_db)) return false;
    }
    const double from = moving.top();
    // Set before the device is touched, so top() keeps reporting the old height until the lowering
    // is proved.
    moving.lowering_from = from;
    const Moved record{from - moving.base_db, from, false};
    // A peak forces a write even if the level reads low, because the device may still be on its
    // way to the raised level.
    const Lowering done = confirm_lowered(hw, moving.uid, record, moving.peak.has_value(), target_db, moving.current_db);
    moving.current_db = done.now;
    if (done.still_raised) {
        // peak is left in place too, so the next lower starts from the highest level seen and
        // forces the write again.
        moving.lowering_from = done.highest;
        keep(hw, moving);
        return done.refused;
    }
    moving.peak.reset();
    moving.lowering_from.reset();
    // A lowering to a target above the base leaves a smaller raise: base -20 reached at -16 is
    // kept as 4 dB at -16, matching what confirm_lowered stored.
    if (above(done.now, moving.base_db)) {
        moving.saved = Moved{done.now - moving.base_db, done.now, false};
    } else {
        moving.saved.reset();
    }
    return false;
}

void bring_down(HardwareVolume& hw, Moving& moving) {
    // Without this, lower would return early when current_db already reads at the base, and the
    // level would not be proved.
    moving.lowering_from = moving.top();
    lower(hw, moving, moving.base_db);
}

// Widens the record to the highest level seen, writes, nudges if needed, reads once more, and only
// then shrinks or clears the record. Any doubt on the way, such as a missing reading, a refused
// write or a failed save, ends in still_raised with the record kept.
Lowering confirm_lowered(HardwareVolume& hw, const std::string& uid, Moved record, bool force, double target_db,
                         double known_db) {
    // The record holds the raise and the level it reached, so 6 dB at -14 means a base of -20.
    const double base = record.at - record.db;
    const auto first = hw.read(uid);
    // With no reading there is no start level to cap the write at, so nothing is written and the
    // raise is assumed to stand.
    if (!first) return Lowering{true, false, known_db, std::max(record.at, known_db)};
    const double start = first->db;
    double highest = std::max(record.at, start);
    record = Moved{highest - base, highest, record.muted_by_zov};
    if (above(highest, base)) hw.record(uid, record);  // the final save below tells

    // Never above the present level: with target -20 and a device at -25 the aim is -25, so a
    // lowering cannot turn the volume up.
    const double aim = std::min(target_db, start);
    bool refused = false;
    bool reading = true;  // the last wait for the level gave one
    double level = start;
    if (force || above(highest, aim)) {
        if (hw.write(uid, aim)) {
            refused = true;
            // A refused write may still have moved the device, so the level is read again instead
            // of assumed.
            const auto again = hw.read(uid);
            level = again ? again->db : start;
        } else {
            const auto settled = hw.settle(uid, kSettle, start);
            reading = settled.has_value();
            level = settled.value_or(start);
            highest = std::max(highest, level);
            // Coarse steps: nudge down, doubling the step while the level does not move.
            double step = std::max(level - aim, 0.25);
            // If the aim is -20 and the device sticks at -19, the steps 1, 2, 4 and 8 ask for -20,
            // -21, -23 and -27, and 16 ends the loop as too large. A coarse device may thus end
            // below the aim, which is quieter than asked but not louder.
            for (int nudge = 0; nudge < 8 && step <= kLargestRaiseDb && above(level, aim); ++nudge) {
                const double previous = level;
                if (hw.write(uid, previous - step)) {
                    refused = true;
                    break;
                }
                const auto next = hw.settle(uid, kSettle, previous);
                reading = next.has_value();
                const double now = next.value_or(previous);
                highest = std::max(highest, now);
                // A reading that went up raises highest, and with it the record, but not the level
                // the next nudge starts from.
                level = std::min(now, previous);
                if (!(now <= previous - kSame)) step *= 2;
            }
        }
    }

    // The settled values are only provisional; this reading decides, and without it the output
    // counts as still raised.
    const auto last = hw.read(uid);
    bool lowered = false;
    if (last) {
        level = last->db;
        highest = std::max(highest, level);
        bool muted = last->mute;
        // Sound comes back only after the level is down and only if the mute was the mover's own;
        // a mute by the user stays. The level is read again because unmuting could change it.
        if (record.muted_by_zov && muted && !refused && !above(level, aim) && !hw.mute(uid, false)) {
            if (const auto unmuted = hw.read(uid)) {
                muted = unmuted->mute;
                level = unmuted->db;
            }
        }
        // A last wait that gave no reading blocks success even if this reading is low, as the
        // device may not have come to rest.
        lowered = reading && !above(level, aim) && !refused && !(muted && record.muted_by_zov);
    }
    if (lowered) {
        // An empty optional clears the record; a level still above the base leaves a record of the
        // smaller raise.
        const std::optional<Moved> now =
            above(level, base) ? std::optional<Moved>(Moved{level - base, level, false}) : std::nullopt;
        // If this save fails, control falls through and reports the output as still raised, so the
        // caller keeps its state and can try again.
        if (!hw.record(uid, now)) return Lowering{false, false, level, highest};
    }
    if (above(highest, base)) hw.record(uid, Moved{highest - base, highest, record.muted_by_zov});
    return Lowering{true, refused, level, highest};
}

// Called once lowering has failed. The record is first widened to the present level, then the mute
// is made, then the flag is saved, so an interruption after the mute still leaves the raise on
// record.
QuitOutcome mute_owned(HardwareVolume& hw, const std::string& uid, const std::optional<Moved>& record) {
    const auto reading = hw.read(uid);
    std::optional<Moved> kept = record;
    if (kept) {
        const double base = kept->at - kept->db;
        // A record of 6 dB at -14 with a reading of -12 becomes 8 dB at -12; the base of -20 does
        // not change.
        const double highest = std::max(kept->at, reading ? reading->db : kept->at);
        kept = Moved{highest - base, highest, kept->muted_by_zov};
        hw.record(uid, kept);
    }
    // Returning before muted_by_zov is touched keeps a mute the user made from being undone by a
    // later confirm_lowered.
    if (reading && reading->mute) return QuitOutcome::MutedAlready;
    if (hw.mute(uid, true)) return QuitOutcome::Neither;
    if (kept) {
        // Without a reading it is unknown whether the user had muted already, so the mute is not
        // claimed.
        kept->muted_by_zov = reading.has_value();
        hw.record(uid, kept);
    }
    return QuitOutcome::MutedByDaemon;
}

void restore(HardwareVolume& hw, const std::string& uid, double level_db) {
    const auto reading = hw.read(uid);
    if (!reading || !above(reading->db, level_db)) return;
    // Waiting lets the device come to rest before the caller goes on; the settled level itself is
    // not checked.
    if (!hw.write(uid, level_db)) hw.settle(uid, kSettle, reading->db);
}

bool GainMover::current(const std::string& uid) const {
    if (!volume_device) return true;
    // An empty answer from volume_device matches no uid, so a raise is then treated as not
    // current.
    return volume_device() == uid;
}

// The pointer leads into left and is void once set_left or drop_left changes the vector, so
// callers copy the entry first.
const Moved* GainMover::left_for(const std::string& uid) const {
    for (const auto& [output, moved] : left) {
        if (output == uid) return &moved;
    }
    return nullptr;
}

// Replacing an existing entry keeps one record per uid, which left_for and quit rely on.
void GainMover::set_left(const std::string& uid, const Moved& moved) {
    for (auto& [output, kept] : left) {
        if (output == uid) {
            kept = moved;
            return;
        }
    }
    left.emplace_back(uid, moved);
}

void GainMover::drop_left(const std::string& uid) {
    std::erase_if(left, [&](const auto& entry) { return entry.first == uid; });
}

// Handles three cases in order: a Moving for another output is lowered and dropped, a newly
// current output is cleared of old raises before it gets a Moving, and a known output is compared
// with a fresh reading.
void GainMover::follow(HardwareVolume& hw, const std::optional<GainOutput>& out) {
    if (moving && (!out || moving->uid != out->uid)) {
        Moving gone = std::move(*moving);
        moving.reset();
        bring_down(hw, gone);
        // A raise that would not come down moves to left, so prepare_handoff, quit or a return to
        // this output can try again.
        if (gone.raised() && above(gone.top(), gone.base_db))
            set_left(gone.uid, Moved{gone.top() - gone.base_db, gone.top(), false});
    }
    // Rebuilt on each call, so it only describes a raise found on the output that is current now.
    handoff.reset();
    if (!out) return;
    const std::string& uid = out->uid;
    if (!moving) {
        std::optional<Moved> found;
        // The entry in left wins over out->saved, because it carries the highest level seen during
        // this run.
        if (const Moved* entry = left_for(uid)) {
            found = *entry;
        } else {
            found = out->saved;
        }
        if (found) {
            const Lowering done = confirm_lowered(hw, uid, *found, false, found->at - found->db, found->at);
            if (done.still_raised) {
                const double base = found->at - found->db;
                const Moved still{done.highest - base, done.highest, found->muted_by_zov};
                set_left(uid, still);
                handoff.emplace(uid, still);
                // The chain already cuts by its headroom, so a 6 dB raise with 2 dB of headroom
                // needs 4 dB more. The cut only grows here; tidy reduces it.
                const double need = still.db - headroom_db;
                if (above(need, cut_db) && hw.cut(uid, need)) cut_db = need;
                // Leaving without a Moving means go will not raise an output whose old raise still
                // stands.
                return;
            }
            drop_left(uid);
        }
        // The start cut covers raises known or feared from start-up, so it goes only when the
        // store was read and no raised output is left.
        if (!store_unread && left.empty()) start_cut_db = 0.0;
        if (out->may_move && !quitting && marked.count(uid) == 0) {
            const auto reading = hw.read(uid);
            if (reading && reading->settable) {
                Moving fresh;
                fresh.uid = uid;
                // The reading becomes the user's level, which is right only because any old raise
                // was proved undone above.
                fresh.base_db = fresh.current_db = reading->db;
                fresh.max_db = reading->max_db;
                moving = std::move(fresh);
            }
        }
        return;
    }
    Moving& m = *moving;
    const auto reading = hw.read(uid);
    if (!reading) return;
    m.max_db = reading->max_db;
    // Must come before keep, so that the record is built from the moved base and level.
    if (!same(reading->db, m.current_db)) m.moved_externally(reading->db);
    keep(hw, m);
    if (!out->may_move || m.hands_off) {
        bring_down(hw, m);
        // The Moving is dropped only once the output is proved down; otherwise it stays and the
        // next follow lowers again.
        if (!above(m.current_db, m.base_db) && !m.peak && !m.lowering_from) moving.reset();
    }
}

// Lowers when the device stands above target, raises when it stands below, and returns Done when
// there is nothing to do. An output found not to land exactly is marked unfit at the end, so
// follow gives it no new Moving.
GoOutcome GainMover::go(HardwareVolume& hw, const GainOutput& out) {
    if (!moving || moving->uid != out.uid) return GoOutcome::Done;
    const std::string uid = out.uid;
    auto raise = [&]() -> GoOutcome {
        Moving& m = *moving;
        const double aim = target(m, out, headroom_db);
        // If the playing chain belongs to another output, its cut does not cover a raise here, so
        // only lowering is allowed.
        if (chain_output != uid || above(m.current_db, aim)) {
            if (above(m.current_db, aim)) return lower(hw, m, aim) ? GoOutcome::Refused : GoOutcome::Done;
            return GoOutcome::Done;
        }
        if (!above(aim, m.current_db) || m.held_at || quitting || m.hands_off || m.lowering_from) return GoOutcome::Done;
        if ((out.limit && above(aim, std::max(*out.limit - kBelowLimitDb, m.base_db))) || above(aim, m.max_db))
            return GoOutcome::Done;
        // The record first, then the cut, then the device: never louder than the user's level.
        if (above(aim - m.base_db, 0.0)) {
            const Moved record{aim - m.base_db, aim, false};
            // Stopping here leaves the device untouched, so no raise exists without a record.
            if (hw.record(uid, record)) return GoOutcome::Unsaved;
            m.saved = record;
        }
        // An 8 dB raise on 8 dB of headroom asks for 0.5 dB extra as a margin while the device
        // moves. The max keeps a larger cut already held; tidy later brings it down to what the
        // raise needs.
        const double cut = std::max(kBelowLimitDb + (aim - m.base_db) - headroom_db, cut_db);
        const std::optional<RaiseAck> ack = hw.cut(uid, cut);
        if (!ack) {
            cut_db = std::min(cut_db, cut);
            return current(uid) ? GoOutcome::Unconfirmed : GoOutcome::NotCurrent;
        }
        cut_db = cut;
        // The cut may have taken time, so a volume change by the user is caught here and is not
        // overwritten by the raise.
        const auto reading = hw.read(uid);
        if (!reading) return GoOutcome::Done;
        if (!same(reading->db, m.current_db)) {
            m.moved_externally(reading->db);
            return GoOutcome::Done;
        }
        // The acknowledgement must name this same output; a cut confirmed on another one gives no
        // cover here.
        if (!current(uid) || ack->output != uid) return GoOutcome::NotCurrent;
        if (hw.raise(uid, *ack, aim)) return current(uid) ? GoOutcome::Refused : GoOutcome::NotCurrent;
        const std::optional<double> settled = hw.settle(uid, kSettle, m.current_db);
        if (!settled) {
            // With no reading the worst is assumed: the device may stand at the aim, so that goes
            // into peak and the raise is taken back.
            m.hands_off = true;
            m.current_db = aim;
            m.peak = aim;
            keep(hw, m);
            bring_down(hw, m);
        } else if (same(*settled, aim)) {
            m.current_db = *settled;
        } else {
            m.hands_off = true;
            // The device stayed or went up without landing on the aim, so its steps do not fit and
            // the raise is withdrawn.
            if (!(*settled < m.current_db - kSame)) {
                m.current_db = *settled;
                m.peak = std::max(*settled, aim);
                keep(hw, m);
                bring_down(hw, m);
            } else {
                // The user turned it down meanwhile.
                m.peak = aim;
                m.moved_externally(*settled);
                bring_down(hw, m);
            }
        }
        keep(hw, m);
        return GoOutcome::Done;
    };
    const GoOutcome outcome = raise();
    if (moving && moving->hands_off && marked.count(moving->uid) == 0)
        mark(hw, moving->uid, "the output device didn't land exactly where zov raised its volume");
    return outcome;
}

void GainMover::tidy(HardwareVolume& hw) {
    if (moving) {
        Moving& m = *moving;
        keep(hw, m);
        // Counts from top() and not from the reading, so an unconfirmed level is covered too: top
        // -12, base -20 and headroom 6 need 2 dB.
        double need = m.top() - m.base_db - headroom_db;
        if (!above(need, 0.0)) need = 0.0;
        // On an output that did not land, a cut larger than needed is kept and not relaxed.
        if (same(need, cut_db) || (cut_db > need && m.hands_off)) return;
        if (hw.cut(m.uid, need)) {
            cut_db = need;
        } else {
            // After a failed cut either value could be in force; counting the smaller one avoids
            // crediting the chain with cover it may not have.
            cut_db = std::min(cut_db, need);
        }
        return;
    }
    if (!chain_output) return;
    double need = handoff && handoff->first == *chain_output ? handoff->second.db - headroom_db : 0.0;
    // The start cut is a floor that stays until follow clears it.
    need = std::max(need, start_cut_db);
    if (!above(need, 0.0)) need = 0.0;
    if (above(cut_db, need)) {
        hw.cut(*chain_output, need);
        cut_db = need;
    }
}

bool GainMover::change(HardwareVolume& hw, const std::optional<GainOutput>& out, const HandOver& hand, double headroom) {
    headroom = std::max(headroom, 0.0);
    retry_marks(hw);
    follow(hw, out);
    double need = 0.0;
    if (out && moving) {
        // Aims with the new chain's headroom before that chain plays. Going from 8 dB to 3 dB of
        // headroom lowers an 8 dB raise to 3; if the device refuses, the remaining 5 dB become
        // extra cut.
        lower(hw, *moving, target(*moving, *out, headroom));
        need = moving->top() - moving->base_db - headroom;
    } else if (out && handoff) {
        need = handoff->second.db - headroom;
    }
    double cut = std::max(need, start_cut_db);
    if (!above(cut, 0.0)) cut = 0.0;
    // When the plan is superseded the old chain plays on, so its output and headroom must stay as
    // they are.
    if (!hand(cut)) return false;
    // Has to be set before go, which raises only on the chain's own output.
    chain_output = out ? std::optional<std::string>(out->uid) : std::nullopt;
    headroom_db = headroom;
    cut_db = cut;
    if (out) go(hw, *out);
    tidy(hw);
    return true;
}

void GainMover::sync(HardwareVolume& hw, const std::optional<GainOutput>& out) {
    retry_marks(hw);
    follow(hw, out);
    if (out) go(hw, *out);
    tidy(hw);
}

// Makes the new level the base and lets go move the device. With base -20, a raise of 8 and a
// request for -25, the aim becomes -17, so the raise is kept.
std::variant<bool, GoOutcome> GainMover::request(HardwareVolume& hw, const GainOutput& out, double level_db) {
    if (!moving) return false;
    if (moving->uid != out.uid) return GoOutcome::NotCurrent;
    // Picks up changes made by hand first, and may drop the Moving, which is why it is tested
    // again below.
    follow(hw, out);
    if (!moving) return false;
    // While a lowering is open the true level is unknown, so no new base is taken.
    if (moving->lowering_from) return GoOutcome::Unconfirmed;
    const double base = moving->base_db;
    const std::optional<double> held = moving->held_at;
    moving->base_db = level_db;
    moving->held_at.reset();
    const GoOutcome outcome = go(hw, out);
    // A failed move puts the old base and hold back, so that they again describe the level the
    // user had before asking.
    if (outcome != GoOutcome::Done && moving) {
        moving->base_db = base;
        moving->held_at = held;
    }
    tidy(hw);
    if (outcome == GoOutcome::Done) return true;
    return outcome;
}

bool GainMover::prepare_handoff(HardwareVolume& hw, const std::string& uid, std::optional<Moved> saved) {
    if (!moving || moving->uid != uid) {
        std::optional<Moved> raise = saved;
        if (const Moved* entry = left_for(uid)) {
            raise = *entry;
        } else if (handoff && handoff->first == uid) {
            raise = handoff->second;
        }
        if (raise) {
            // Listed before the attempt, so quit and follow know of the raise whatever the
            // lowering brings.
            set_left(uid, *raise);
            const Lowering done = confirm_lowered(hw, uid, *raise, false, raise->at - raise->db, raise->at);
            if (done.still_raised) {
                const double base = raise->at - raise->db;
                const Moved still{done.highest - base, done.highest, raise->muted_by_zov};
                // A raise of 8 dB under a start cut of 12 returns true although the output is
                // still up; under a start cut of 6 it returns false.
                set_left(uid, still);
                // Every chain carries the start cut: one that covers the raise keeps the
                // output no louder than before, so it may be heard.
                return start_cut_db >= still.db - kSame;
            }
            drop_left(uid);
            if (handoff && handoff->first == uid) handoff.reset();
        }
        // After a store that did not read, a raise from before cannot be known; the
        // start cut of the largest raise covers it, so the output may be heard.
        return !store_unread || start_cut_db >= kLargestRaiseDb - kSame;
    }
    Moving& m = *moving;
    const auto reading = hw.read(uid);
    // An unreadable output cannot be shown to be at its base, so it is reported as not ready.
    if (!reading) return false;
    if (same(reading->db, m.current_db)) {
        // Opening a lowering makes lower prove the level on the device even when it already reads
        // at the base.
        m.lowering_from = m.top();
    } else if (m.lowering_from) {
        m.lowering_from = std::max({*m.lowering_from, m.top(), reading->db});
        m.current_db = reading->db;
    } else {
        // A change by hand has to shift the base before lowering_from is set, since
        // moved_externally leaves the base alone during a lowering.
        m.moved_externally(reading->db);
        m.lowering_from = m.top();
    }
    lower(hw, m, m.base_db);
    return !above(m.current_db, m.base_db) && !m.peak && !m.lowering_from;
}

QuitOutcome GainMover::quit(HardwareVolume& hw) {
    // Set first: from here go raises nothing, follow creates no Moving and probe declines to run.
    quitting = true;
    QuitOutcome result = QuitOutcome::NothingRaised;
    std::optional<std::string> own;
    if (moving) own = moving->uid;
    if (moving && moving->raised()) {
        Moving& m = *moving;
        // Each round starts from the highest level seen so far; an output still raised after three
        // is muted instead.
        for (int round = 0; round < 3 && m.raised(); ++round) {
            m.lowering_from = m.top();
            lower(hw, m, m.base_db);
        }
        if (m.raised()) {
            const double top = m.top();
            const std::optional<Moved> record =
                above(top, m.base_db) ? std::optional<Moved>(Moved{top - m.base_db, top, false}) : std::nullopt;
            result = mute_owned(hw, m.uid, record);
        } else {
            result = QuitOutcome::BackAtLevel;
        }
    }
    std::vector<std::pair<std::string, Moved>> listed = std::move(left);
    left.clear();
    if (handoff) {
        // An output in both places is handled once, using the entry from left.
        const bool there = std::any_of(listed.begin(), listed.end(), [&](const auto& e) { return e.first == handoff->first; });
        if (!there) listed.push_back(*handoff);
        handoff.reset();
    }
    for (auto& [uid, moved] : listed) {
        if (own && uid == *own) continue;
        Moved record = moved;
        bool lowered = false;
        for (int attempt = 0; attempt < 3 && !lowered; ++attempt) {
            const double base = record.at - record.db;
            const Lowering done = confirm_lowered(hw, uid, record, false, base, record.at);
            lowered = !done.still_raised;
            // The next attempt starts from the widened record, whose base is unchanged, so it aims
            // at the same level.
            if (!lowered) record = Moved{done.highest - base, done.highest, record.muted_by_zov};
        }
        // Relies on the enumerators' order, so one output that stays loud outweighs others that
        // came down. mute_owned runs only when lowering failed.
        result = std::max(result, lowered ? QuitOutcome::BackAtLevel : mute_owned(hw, uid, record));
    }
    return result;
}

// Needs no mover state: a record of 6 dB at -14 alone gives the target of -20.
bool GainMover::undo(HardwareVolume& starting, const std::string& uid, const Moved& moved) {
    const double base = moved.at - moved.db;
    return !confirm_lowered(starting, uid, moved, false, base, moved.at).still_raised;
}

void GainMover::assume(double start_cut, bool unread, std::vector<std::pair<std::string, Moved>> raised) {
    start_cut_db = std::max(start_cut, 0.0);
    store_unread = unread;
    // Replaces the whole list, and set_left assumes that each uid occurs in it once.
    left = std::move(raised);
}

// Sets three levels at or below the present one and compares each settled reading with what was
// asked. Only a device that misses is marked unfit; refusals, missing readings and outside changes
// leave it unmarked.
ProbeOutcome GainMover::probe(HardwareVolume& hw, const std::string& uid, std::optional<double> limit_db) {
    using Kind = ProbeOutcome::Kind;
    if (quitting) return {Kind::NotChecked, "korvel is quitting"};
    if (marked.count(uid) != 0) {
        auto unsaved = unsaved_marks.find(uid);
        if (unsaved != unsaved_marks.end()) return {Kind::Unfit, unsaved->second + " (not saved yet)"};
        return {Kind::Unfit, "its volume did not land exactly where korvel set it"};
    }
    const std::string unreadable = "the output device's volume can't be read";
    const auto first = hw.read(uid);
    if (!first) return {Kind::NotChecked, unreadable};
    const double level = first->db;
    if (limit_db && above(level, *limit_db))
        return {Kind::NotChecked, "the volume is above this output's Maximum volume: lower it first"};
    // The test goes 1 dB down and needs that room: level -60 with a bottom of -60.5 is turned
    // away.
    if (first->min_db - kSame > level - 1.0)
        return {Kind::NotChecked, "the output device is too near the bottom of its range to check: raise it a little first"};
    double expected = level;
    // From -20 it asks for -21, -20.5 and -20, so a passing device ends where it began and is
    // never made louder.
    for (const double aim : {level - 1.0, level - 0.5, level}) {
        const auto before = hw.read(uid);
        if (!before) return {Kind::NotChecked, unreadable};
        // A level that differs from the last landing was changed by something else, so the device
        // is not blamed for it.
        if (!same(before->db, expected)) return {Kind::MovedDuringCheck, {}};
        if (hw.write(uid, aim)) {
            restore(hw, uid, level);
            return {Kind::NotChecked, "the output device would not take a new volume"};
        }
        const std::optional<double> settled = hw.settle(uid, kSettle, before->db);
        if (settled && same(*settled, aim)) {
            expected = *settled;
            continue;
        }
        // A reading more than 1.01 dB under the aim, such as -22.5 for -21, counts as somebody
        // turning it down, and the level is left there.
        if (settled && *settled < aim - 1.01) return {Kind::MovedDuringCheck, {}};
        restore(hw, uid, level);
        const std::string reason = "its volume does not land exactly where korvel sets it (set to " + two_decimals(aim) +
                                   " dB, " + (settled ? "read " + two_decimals(*settled) + " dB" : "could not be read") + ")";
        if (auto failure = mark(hw, uid, reason))
            return {Kind::Unfit, reason + "; korvel could not save that (" + *failure +
                                     "), so it applies at least until korvel next starts"};
        return {Kind::Unfit, reason};
    }
    return {Kind::Passed, {}};
}

std::optional<std::string> GainMover::mark(HardwareVolume& hw, const std::string& uid, const std::string& reason) {
    // The mark goes into memory first, so it holds for this run even when saving it fails.
    marked.insert(uid);
    if (auto failure = hw.ineligible(uid, reason)) {
        unsaved_marks[uid] = reason;
        return failure;
    }
    unsaved_marks.erase(uid);
    return std::nullopt;
}

void GainMover::retry_marks(HardwareVolume& hw) {
    for (auto it = unsaved_marks.begin(); it != unsaved_marks.end();) {
        // False means the mark was saved. erase returns the next iterator, so the loop advances by
        // itself only when the entry stays.
        if (!hw.ineligible(it->first, it->second)) {
            it = unsaved_marks.erase(it);
        } else {
            ++it;
        }
    }
}

std::optional<std::string> quit_line(QuitOutcome outcome) {
    switch (outcome) {
    case QuitOutcome::NothingRaised: return std::nullopt;
    case QuitOutcome::BackAtLevel: return "zov: gain moving: the output is back at its level";
    case QuitOutcome::MutedAlready:
        return "zov: gain moving: the output wouldn't come down; it was muted already, so it's left to the user";
    case QuitOutcome::MutedByDaemon: return "zov: gain moving: the output wouldn't come down: muted it, kept to undo at start";
    case QuitOutcome::Neither:
        return "zov: gain moving: WARNING: the output wouldn't come down or mute: it plays raised until zov starts again";
    }
    // Reached only by a value outside the enumerators, which gives no log line.
    return std::nullopt;
}

}  // namespace zov::gain_move
