// Sweep Tune and Sound check tones under short leases, the computer's renewal of a phone's
// tone, and the level approval that caps every tone.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string_view>
#include <thread>

#include "eq-macos/supervisor/system_eq.h"
#include "zov/services/sweep_tune_service.h"
#include "zov/store/moved.h"
#include "zov/support/pacing.h"
#include "zov/sweep_tune/rules.h"

namespace zov {

namespace json = korvel::json;
using sweep_tune::ApproveRequest;
using sweep_tune::Caller;
using sweep_tune::Check;
using sweep_tune::Instant;
using sweep_tune::Owner;
using sweep_tune::Session;
using sweep_tune::Side;
using sweep_tune::Tone;
using sweep_tune::ToneAction;
using sweep_tune::ToneAsk;
using sweep_tune::ToneMode;
using sweep_tune::bass_step_hz;
using sweep_tune::ceiling_db;
using sweep_tune::hz_text;
using sweep_tune::name;
using sweep_tune::title;
using sweep_tune::kToneLease;
using SweepKind = sweep_tune::Kind;

namespace {

// Both ends count: -60 and 0 pass, while 0.1, -61, NaN and the infinities are refused. Because a
// passing level is never positive, the ceiling plus that level can't come out above the ceiling.
bool attenuation(double level_db) { return std::isfinite(level_db) && level_db >= -60.0 && level_db <= 0.0; }

// How long a tone waits for the engine to take a chain just handed to it, and how often
// it looks.
constexpr std::chrono::milliseconds kSteadyWait{1000};
// With a wait of 1000 ms this allows at most 100 further starts after the first. Only the sleeps
// are counted, so time spent inside the starts comes on top.
constexpr std::chrono::milliseconds kSteadyLook{10};

// The engine's refusal of a tone on an output it does not play steadily.
constexpr const char* kNotSteady = "play the tone on the output the engine plays";

// The engine's error is recognised by its text, so kNotSteady must match the engine's wording
// exactly. With any other wording sweep_play would refuse at once instead of waiting.
bool not_steady(const korvel::engine::Result<std::uint64_t>& played) {
    const auto* error = std::get_if<korvel::engine::Error>(&played);
    return error != nullptr && std::string_view(error->what) == kNotSteady;
}

const StatusText kLevel{400, "level_db is an attenuation from -60 to 0 dB below the ceiling"};

// The using declaration below hides the parameter's own type name, which is why the comparisons
// spell out sweep_tune::Side.
korvel::engine::stimulus::Side engine_side(Side side) {
    using korvel::engine::stimulus::Side;
    return side == sweep_tune::Side::left ? Side::first : side == sweep_tune::Side::right ? Side::second : Side::both;
}

korvel::engine::stimulus::Kind engine_kind(ToneMode mode) {
    using korvel::engine::stimulus::Kind;
    return mode == ToneMode::manual ? Kind::tone : mode == ToneMode::sweep ? Kind::sweep : Kind::noise;
}


}  // namespace

namespace {

// The test signal a press of Play asks for, `ceiling_db` above the asked level.
korvel::engine::stimulus::Signal tone_signal(const ToneAsk& ask, const Session& s, double ceiling) {
    korvel::engine::stimulus::Signal signal;
    signal.kind = engine_kind(ask.mode);
    // A sweep and noise make their own frequencies.
    if (ask.mode == ToneMode::manual) signal.frequency_hz = ask.frequency_hz;
    // The asked level is zero or negative, so it lowers the ceiling: a ceiling of -20 dB and an
    // ask of -12 dB give a signal at -32 dB.
    signal.level_db = ceiling + ask.level_db;
    signal.quiet = s.output_kind == OutputKind::Headphones;
    signal.side = engine_side(ask.side);
    return signal;
}

// The tone that plays the engine's stimulus `stimulus` from `now`.
Tone started_tone(const ToneAsk& ask, Instant now, std::uint64_t stimulus, std::uint64_t generation) {
    Tone tone;
    tone.stimulus = stimulus;
    tone.started = now;
    // Renewals move the deadline forward, but hard_end stays where it is set here and caps every
    // later deadline.
    tone.deadline = now + kToneLease;
    // The bass check is tested before the mode, so it gets 22 seconds whatever its mode.
    tone.hard_end = now + (ask.check == Check::bass ? std::chrono::seconds(22)
                           : ask.mode == ToneMode::sweep ? std::chrono::seconds(32)
                                                         : std::chrono::seconds(60));
    tone.generation = generation;
    tone.frequency_hz = ask.frequency_hz;
    tone.level_db = ask.level_db;
    tone.stop_epoch = ask.stop_epoch;
    tone.mode = ask.mode;
    tone.side = ask.side;
    tone.check = ask.check;
    return tone;
}

}  // namespace

// The slot lock taken here is held until the answer is returned, so sweep_play and sweep_renew
// work on a session that nobody else holding the slot can change under them.
Routed SweepTuneService::sweep_tone(const Caller& caller, SweepKind kind, const ToneAsk& ask) {
    if (!attenuation(ask.level_db)) return kLevel;
    const Instant now = sweep_clock();
    auto slot = sessions.slot.lock();
    // The computer may renew a tone of a session that a phone owns, so this case branches off
    // before the ownership check. It also passes over the frequency check below, since
    // sweep_mac_renew ignores the asked frequency and keeps the tone's own.
    if (caller.is_mac() && ask.action == ToneAction::renew && *slot && (*slot)->kind == kind && (*slot)->id == ask.session &&
        !(*slot)->owner.is_mac())
        return sweep_mac_renew(*slot, ask);
    Found found = sweep_owned(caller, kind, *slot, ask.device, ask.session, ask.sequence, ask.draft_revision);
    if (auto* refusal = std::get_if<StatusText>(&found)) return *refusal;
    Session& s = *std::get<Session*>(found);
    // An ask carries the stop epoch its sender last knew. If it was sent at epoch 7 and a stop has
    // since raised the count to 8, the late ask can't bring the sound back.
    if (ask.stop_epoch != engine_.stop_epoch.load()) return StatusText{409, "stopped since this was sent: press Play again"};
    // NaN would slip through both range comparisons, hence the separate finite test. Sweeps and
    // noise must carry a frequency in range too, although tone_signal doesn't hand it on for them.
    if (!std::isfinite(ask.frequency_hz) || ask.frequency_hz < 20.0 || ask.frequency_hz > s.max_hz) {
        if (ask.check) return StatusText{400, "this output can't play that check"};
        return StatusText{400, "frequency_hz: 20-" + hz_text(s.max_hz) + " Hz"};
    }
    {
        // This block drops the store lock before sweep_play runs, which may sleep for about a
        // second.
        auto held = store_.lock();
        // The level ceiling is derived from the session's output kind, so a kind that changed
        // since would put the tone under the wrong ceiling.
        if (held->output_kind(s.device) != std::optional<OutputKind>(s.output_kind))
            return StatusText{409, "the output's kind changed"};
        if (gain_move::keeps_full_volume(held->output(s.device))) return StatusText{409, "Keep full volume is on for this output"};
    }
    if (ask.action == ToneAction::play) return sweep_play(kind, *slot, s, ask, now);
    return sweep_renew(kind, *slot, s, ask, now);
}

Routed SweepTuneService::sweep_play(SweepKind kind, Slot& slot, Session& s, const ToneAsk& ask, Instant now) {
    // A missing confirmation counts as a refusal, the same as false.
    if (!ask.confirmed.value_or(false)) return StatusText{409, "the user hasn't confirmed the tone"};
    if (!s.approved_db) return StatusText{409, "confirm the output and level on the computer first"};
    // With -20 dB approved, an ask of -15 is refused and one of -25 goes on.
    if (ask.level_db > *s.approved_db) return StatusText{409, "louder than confirmed: stop, then confirm again"};
    if (!s.owner.is_mac()) {
        // A phone's own renewals only steer the tone and never lengthen its lease, so without the
        // computer's renewals the tone would lapse.
        if (!s.mac_present(now)) return StatusText{503, "open Sweep Tune on the computer: it keeps the tone playing"};
        s.sustained_at = now;
    }
    // The old tone is forgotten before the new one is tried, so each refusal below leaves the
    // session with no tone.
    s.tone.reset();
    const korvel::engine::stimulus::Signal signal = tone_signal(ask, s, ceiling_db(s.output_kind));
    // The copied pointer keeps the engine alive through the wait below, while the lock on the
    // handle is released at the end of this statement.
    std::shared_ptr<korvel::engine::SystemEq> eq = *engine_.lock();
    if (!eq) return StatusText{503, "no audio"};
    // A tone starts once the daemon has followed what the engine reports: a change of
    // its output, rate or running followed after the start would silence the tone.
    auto start = [&]() -> korvel::engine::Result<std::uint64_t> {
        // Using the engine's own error text here lets one retry loop cover both the daemon lagging
        // behind and the engine not yet playing steadily.
        if (!engine_.settled_on(s.device)) return korvel::engine::Error{kNotSteady, 0};
        return eq->play_tone(s.device, signal, std::chrono::duration_cast<std::chrono::nanoseconds>(kToneLease));
    };
    auto played = start();
    // A chain just handed to the engine (the session's preview, a draft's bells) is taken
    // within a few buffers; until then the engine plays nothing steadily. The press of
    // Play waits for it, and for the daemon to follow the engine, rather than failing.
    for (auto waited = std::chrono::milliseconds(0); waited < kSteadyWait && not_steady(played); waited += kSteadyLook) {
        // The session slot stays locked during these sleeps, so other calls that need it wait as
        // well.
        std::this_thread::sleep_for(kSteadyLook);
        played = start();
    }
    if (auto* error = std::get_if<korvel::engine::Error>(&played)) return sweep_tune::refused(error->what);
    // A stop may have raised the epoch during the wait, after sweep_tone compared it. The engine
    // is already playing by now, so the tone has to be stopped there; the session has not recorded
    // it yet.
    if (engine_.stop_epoch.load() != ask.stop_epoch) {
        eq->stop_stimulus();
        sweep_told(kind, slot);
        return StatusText{409, "stopped as it started: press Play again"};
    }
    // The lease is counted from when the ask came in, not from the end of the wait: after a wait
    // of 400 ms the recorded deadline has 400 ms less to run. The generation is the counter's new
    // value, and renewals must quote it.
    s.tone = started_tone(ask, now, std::get<std::uint64_t>(played), sessions.next_id.fetch_add(1) + 1);
    engine_.tone_sounding.store(true);
    engine_.signal_sounds();
    return sweep_told(kind, slot);
}

Routed SweepTuneService::sweep_renew(SweepKind kind, Slot& slot, Session& s, const ToneAsk& ask, Instant now) {
    Tone* tone = s.tone ? &*s.tone : nullptr;
    // The generation keeps a late renewal of an earlier tone from prolonging the present one. A
    // tone has already lapsed at the exact instant of its deadline.
    if (tone == nullptr || !ask.tone || tone->generation != *ask.tone || tone->mode != ask.mode || tone->side != ask.side ||
        tone->check != ask.check || now >= tone->deadline || now >= tone->hard_end)
        return StatusText{409, "that tone was stopped: press Play"};
    // Levels only go down during a tone: from -25, an ask of -30 is taken and becomes the new
    // limit, after which -25 is refused too.
    if (tone->level_db < ask.level_db) return StatusText{409, "a renewal can't raise it: stop, then confirm again"};
    const double ceiling = ceiling_db(s.output_kind);
    double level = std::min(ask.level_db, tone->level_db);
    if (s.approved_db) level = std::min(level, *s.approved_db);
    double hz = tone->frequency_hz;
    if (tone->check == Check::bass) {
        // The step follows whole seconds since the start, with fractions dropped, so 3.9 seconds
        // gives step 3. The asked frequency has no effect on a bass check.
        hz = bass_step_hz(static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - tone->started).count()));
    } else if (!tone->check) {
        hz = ask.frequency_hz;
    }
    bool ok = false;
    if (s.owner.is_mac()) {
        auto lease = std::chrono::duration_cast<std::chrono::nanoseconds>(kToneLease);
        // A check's lease is cut to the time it has left: a bass check renewed after 21.5 of its
        // 22 seconds gets at most half a second.
        if (tone->check) lease = std::min(lease, std::chrono::duration_cast<std::chrono::nanoseconds>(tone->hard_end - now));
        ok = engine_.renew_tone(s.device, true, tone->stimulus, lease, ceiling + level, hz);
        if (ok) tone->deadline = std::min(now + kToneLease, tone->hard_end);
    } else {
        // The deadline is left alone here; for a phone's session sweep_mac_renew is what extends
        // it.
        ok = engine_.steer_tone(s.device, true, tone->stimulus, ceiling + level, hz);
    }
    if (!ok) {
        // Raising the epoch makes sweep_tone refuse asks that were sent before the tone ended.
        engine_.stop_epoch.fetch_add(1);
        s.tone.reset();
        sweep_told(kind, slot);
        return StatusText{409, "the tone ended: press Play"};
    }
    tone->level_db = level;
    tone->frequency_hz = hz;
    if (s.owner.is_mac()) s.mac_seen_at = now;
    return sweep_told(kind, slot);
}

Routed SweepTuneService::sweep_mac_renew(Slot& slot, const ToneAsk& ask) {
    const Instant now = sweep_clock();
    sweep_reconcile(slot, now);
    // Reconciling may have ended the session that sweep_tone matched, so the slot is checked again
    // before use.
    if (!slot || slot->id != ask.session) return StatusText{404, "no such Sweep Tune session"};
    if (slot->kind != SweepKind::sweep_tune) return StatusText{403, "this is a Sound check session"};
    Session& s = *slot;
    if (s.device != ask.device) return StatusText{409, "that output isn't the session's"};
    if (ask.draft_revision != std::optional<std::uint64_t>(s.draft_revision))
        return StatusText{409, "the draft changed since: review it again"};
    if (ask.stop_epoch != engine_.stop_epoch.load()) return StatusText{409, "stopped since this was sent: press Play again"};
    // The computer counts as present even when the checks below find no tone to renew.
    s.mac_seen_at = now;
    if (!s.approved_db) return StatusText{409, "confirm the output and level on the computer first"};
    if (!s.tone || !ask.tone || s.tone->generation != *ask.tone || s.tone->mode != ask.mode || now >= s.tone->deadline ||
        now >= s.tone->hard_end)
        return StatusText{409, "that tone was stopped: the phone must press Play"};
    Tone& tone = *s.tone;
    // The lowest of the three wins: an ask of -10, a tone at -18 and an approval of -12 give -18.
    // A louder ask is held down here, where sweep_renew refuses it.
    const double level = std::min({ask.level_db, tone.level_db, *s.approved_db});
    const bool ok = engine_.renew_tone(s.device, true, tone.stimulus, std::chrono::duration_cast<std::chrono::nanoseconds>(kToneLease),
                                 ceiling_db(s.output_kind) + level, tone.frequency_hz);
    if (!ok) {
        s.tone.reset();
        sweep_silence();
        sweep_told(SweepKind::sweep_tune, slot);
        return StatusText{409, "the tone ended: the phone must press Play"};
    }
    tone.level_db = level;
    tone.deadline = std::min(now + kToneLease, tone.hard_end);
    return sweep_told(SweepKind::sweep_tune, slot);
}

Routed SweepTuneService::sweep_approve(SweepKind kind, const ApproveRequest& approve) {
    if (!attenuation(approve.level_db)) return kLevel;
    if (approve.phone && (approve.phone->empty() || approve.phone->size() > 64))
        return StatusText{400, "phone: a paired phone's id"};
    if (!approve.confirmed) return StatusText{409, "the user hasn't confirmed the tone"};
    const Instant now = sweep_clock();
    auto slot = sessions.slot.lock();
    // Lapsed tones and sessions are cleared first, so they can't block or receive an approval.
    sweep_reconcile(*slot, now);
    if (!*slot || (*slot)->id != approve.session) return StatusText{404, std::string("no such ") + title(kind) + " session"};
    Session& s = **slot;
    if (s.kind != kind) return StatusText{403, std::string("this is a ") + title(s.kind) + " session"};
    if (s.device != approve.device || s.output_kind != approve.kind)
        return StatusText{409, "that isn't the session's output or its kind"};
    // While a tone plays, an approval of -20 may be repeated or lowered to -25, but not raised to
    // -15.
    if (s.tone && (!s.approved_db || approve.level_db > *s.approved_db))
        return StatusText{409, "stop the tone to raise its target"};
    auto stop_tone = [&] {
        if (!s.tone) return;
        s.tone.reset();
        sweep_silence();
    };
    // A tone at -20 is stopped by a new approval of -25, while one at -30 plays on.
    if (s.tone && s.tone->level_db > approve.level_db) stop_tone();
    if (s.owner.is_mac()) {
        if (approve.phone) {
            auto name = sweep_member(*approve.phone);
            if (!name) return StatusText{409, "that isn't a paired member's phone"};
            // The session passes from the computer to the phone here, so a tone the computer
            // started must not carry over to the new owner.
            stop_tone();
            s.owner = Owner{approve.phone, *name};
            s.sustained_at.reset();
            s.deadline = now + pacing().sweep_session_lease;
        }
    } else if (approve.phone != s.owner.phone) {
        // An approval that names no phone is refused as well once a phone owns the session.
        return StatusText{409, "approve the phone that owns this session"};
    }
    s.approved_db = approve.level_db;
    s.mac_seen_at = now;
    return sweep_told(kind, *slot);
}

}  // namespace zov
