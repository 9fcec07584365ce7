// Sweep Tune and Sound check sessions: start, heartbeat, cancel, stop, end, the
// reconcile that keeps a session and its tone honest, and the "sweep-tune" tick.

#include <algorithm>
#include <cctype>

#include "zov/services/sweep_tune_service.h"
#include "zov/store/moved.h"
#include "zov/store/sweep_preview.h"
#include "zov/support/pacing.h"

namespace zov {

namespace json = korvel::json;
using sweep_tune::Base;
using sweep_tune::Baseline;
using sweep_tune::Caller;
using sweep_tune::Check;
using sweep_tune::Heartbeat;
using sweep_tune::Instant;
using sweep_tune::Owner;
using sweep_tune::Session;
using sweep_tune::SessionRequest;
using sweep_tune::bass_step_hz;
using sweep_tune::ceiling_db;
using sweep_tune::name;
using sweep_tune::title;
using sweep_tune::Preview;
using SweepKind = sweep_tune::Kind;

namespace {

bool hex_nonce(const std::string& nonce) {
    // 16 to 64 characters, both included, so an empty nonce fails. The `unsigned char` parameter
    // matters because `isxdigit` is undefined for negative values.
    return nonce.size() >= 16 && nonce.size() <= 64 &&
           std::all_of(nonce.begin(), nonce.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

StatusText no_such(SweepKind kind) { return {404, std::string("no such ") + title(kind) + " session"}; }
StatusText other_kind(const Session& session) { return {403, std::string("this is a ") + title(session.kind) + " session"}; }

}  // namespace

// Returns the member's name, or nothing when the phone isn't a member. An entry without a readable
// name gives an empty string, which still counts as a member, so callers must test for a value and
// not for text.
std::optional<std::string> SweepTuneService::sweep_member(const std::string& phone) {
    const json::Value phones = store_.lock()->members.phones();
    for (const json::Value& entry : phones) {
        if (!entry.is_object()) continue;
        const json::Value* id = json::find(entry, "id");
        if (id == nullptr || !id->is_string() || id->get<std::string>() != phone) continue;
        const json::Value* role = json::find(entry, "role");
        // Only a role that is present, is text and differs from "member" excludes the phone; an
        // entry without a role passes.
        if (role != nullptr && role->is_string() && role->get<std::string>() != "member") return std::nullopt;
        const json::Value* name = json::find(entry, "name");
        return name != nullptr && name->is_string() ? name->get<std::string>() : std::string();
    }
    return std::nullopt;
}

json::Value SweepTuneService::sweep_told(SweepKind kind, const Slot& slot) {
    // An open session decides which event goes out, whatever kind was asked for; `kind` only
    // chooses the idle document when the slot is empty. The document returned is the one
    // published, with the same version.
    const SweepKind told = slot ? slot->kind : kind;
    json::Value document = session_json(told, slot);
    hub_.publish(told == SweepKind::sweep_tune ? "sweep_tune" : "sound_check", document);
    return document;
}

SweepTuneService::Found SweepTuneService::sweep_owner(const Caller& caller, SweepKind kind, Slot& slot, const std::string& device,
                                       std::uint64_t session) {
    // Changes nothing in the session, neither its sequence nor its lease. The pointer returned
    // looks into the slot and is good only while the caller keeps the slot locked and the session
    // in it.
    if (!slot || slot->id != session) return no_such(kind);
    if (slot->kind != kind) return other_kind(*slot);
    if (!slot->owned_by(caller)) {
        if (slot->owner.is_mac()) return StatusText{403, "the computer owns this Sweep Tune session"};
        return StatusText{403, slot->owner.name + " owns this Sweep Tune session"};
    }
    if (slot->device != device) return StatusText{409, "that output isn't the session's"};
    return &*slot;
}

SweepTuneService::Found SweepTuneService::sweep_owned(const Caller& caller, SweepKind kind, Slot& slot, const std::string& device,
                                       std::uint64_t session, std::uint64_t sequence,
                                       std::optional<std::uint64_t> draft_revision) {
    // Comes first so that a session whose lease has run out is ended and reported as missing, not
    // acted on once more.
    sweep_reconcile(slot, sweep_clock());
    Found found = sweep_owner(caller, kind, slot, device, session);
    if (auto* refusal = std::get_if<StatusText>(&found)) return *refusal;
    Session& s = *std::get<Session*>(found);
    // Must be strictly greater: after 7, both 7 and 3 are refused, while 8 or 12 is accepted. A
    // repeated or late request therefore can't be applied twice.
    if (sequence <= s.sequence) return StatusText{409, "a stale request: its sequence isn't newer"};
    if (draft_revision && *draft_revision != s.draft_revision)
        return StatusText{409, "the draft changed since: review it again"};
    // Recorded after the other checks, so a request refused for its draft revision hasn't used up
    // its number.
    s.sequence = sequence;
    return &s;
}

void SweepTuneService::sweep_end(Slot& slot) {
    if (!slot) return;
    // Keeps the id and kind for the steps below. The slot is emptied before `sweep_told`, which
    // then publishes the idle document.
    const Session ended = std::move(*slot);
    slot.reset();
    sessions.session_open.store(false);
    sweep_silence();
    {
        auto held = store_.lock();
        // Only this session's own preview is removed. `replan()` isn't given a held store as
        // `replan_held` is, so the lock is let go first.
        if (held->preview && held->preview->session == ended.id) {
            held->preview.reset();
            held.release();
            engine_.replan();
        }
    }
    sweep_told(ended.kind, slot);
}

// Drops a tone that may no longer play, then ends a session that may no longer stay open. The
// caller holds the slot lock but not the store lock, which is taken in here. Dropping a tone
// publishes nothing, so that is left to the caller; ending the session does publish.
void SweepTuneService::sweep_reconcile(Slot& slot, Instant now) {
    if (!slot) return;
    Session& s = *slot;
    if (s.tone) {
        // The tone stops at whichever comes first, its lease or its hard end, so renewing the
        // lease can't carry it past the latter.
        if (now >= s.tone->deadline || now >= s.tone->hard_end) {
            s.tone.reset();
            sweep_silence();
        } else if (s.tone->stop_epoch != engine_.stop_epoch.load()) {
            s.tone.reset();
        }
    }
    // A phone that is no longer present loses its tone at once, while the session itself lasts
    // until its own deadline.
    if (!s.owner.is_mac() && s.tone && !s.phone_present(now)) {
        s.tone.reset();
        sweep_silence();
    }
    // The conditions are tried in turn, and once one holds the later lookups are skipped: the
    // lease ran out, the owner's phone is no longer a member, the preview is gone or another
    // session's, or the current output changed.
    bool ends = now >= s.deadline;
    if (!ends && !s.owner.is_mac()) ends = !sweep_member(*s.owner.phone).has_value();
    if (!ends) {
        auto held = store_.lock();
        ends = !held->preview || held->preview->session != s.id;
    }
    if (!ends) ends = *engine_.current_output.lock() != std::optional<std::string>(s.device);
    // This empties the slot, so callers must look at it again before they use the session.
    if (ends) sweep_end(slot);
}

void SweepTuneService::sweep_tune_tick_at(Instant now) {
    auto slot = sessions.slot.lock();
    // Noted before the reconcile, so that a tone dropped by it can be told apart from one that
    // wasn't playing.
    const bool had_tone = *slot && (*slot)->tone.has_value();
    sweep_reconcile(*slot, now);
    // If the session ended just now, `sweep_end` has already published it.
    if (!*slot) return;
    Session& s = **slot;
    if (s.tone && s.tone->check == Check::bass) {
        const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - s.tone->started).count();
        const double step = bass_step_hz(static_cast<std::uint64_t>(std::max<std::int64_t>(age, 0)));
        // Ticks within the same step find the frequency stored by the last one and do nothing, so
        // an event goes out when the step changes and not on each tick.
        if (step != s.tone->frequency_hz) {
            const bool steered =
                engine_.steer_tone(s.device, true, s.tone->stimulus, ceiling_db(s.output_kind) + s.tone->level_db, step);
            if (steered) {
                s.tone->frequency_hz = step;
            } else {
                // The engine didn't take the new frequency, so the tone is ended instead of being
                // reported at a step it doesn't play.
                s.tone.reset();
                sweep_silence();
            }
            sweep_told(s.kind, *slot);
        }
        return;
    }
    // The session is still open but its tone was dropped by the reconcile, which published nothing
    // about it.
    if (had_tone != s.tone.has_value()) sweep_told(s.kind, *slot);
}

// Either turns an open Sound check into a Sweep Tune session in place, or opens a new session.
// Both paths compare the store's revision with the one the caller saw, so a start based on an
// outdated view is refused.
Routed SweepTuneService::sweep_start(const Caller& caller, SweepKind kind, const SessionRequest& request) {
    if (!hex_nonce(request.nonce)) return StatusText{400, "nonce: 16-64 hex digits"};
    const Instant now = sweep_clock();
    if (request.take_over) {
        if (kind != SweepKind::sweep_tune || !caller.is_mac())
            return StatusText{403, "only Sweep Tune, on the computer, takes over a Sound check"};
        auto slot = sessions.slot.lock();
        sweep_reconcile(*slot, now);
        if (!*slot || (*slot)->kind != SweepKind::sound_check || (*slot)->id != *request.take_over ||
            (*slot)->device != request.device)
            return StatusText{409, "no such Sound check session to take over"};
        if (request.baseline != Baseline::current) return StatusText{409, "a Sound check hands over on the current sound"};
        if (store_.lock()->revision != request.expected_revision)
            return StatusText{409, "the store changed: review it again"};
        // The session keeps its id, so the preview in the store still belongs to it and no new
        // plan is made.
        Session& s = **slot;
        s.tone.reset();
        sweep_silence();
        s.kind = SweepKind::sweep_tune;
        s.owner = Owner{};
        s.nonce = request.nonce;
        // The new owner counts from the start. If the old owner had reached 40, the computer's
        // first request, numbered 1, would otherwise be refused as stale.
        s.sequence = 0;
        s.deadline = now + pacing().sweep_session_lease;
        s.mac_seen_at = now;
        {
            auto held = store_.lock();
            if (held->preview && held->preview->session == s.id && held->preview->sound_check) {
                auto preview = std::make_shared<Preview>(*held->preview);
                preview->sound_check = false;
                held->preview = std::move(preview);
            }
        }
        // Tells those who follow the Sound check that it is over. `sweep_told` publishes only the
        // "sweep_tune" event, so they would otherwise go on showing an active check.
        hub_.publish("sound_check", check_json(std::nullopt));
        return sweep_told(SweepKind::sweep_tune, *slot);
    }
    Owner owner;
    if (!caller.is_mac()) {
        auto name = sweep_member(*caller.phone);
        if (!name) return StatusText{403, "only a paired member's phone can use Sweep Tune"};
        owner = Owner{caller.phone, *name};
    }
    auto slot = sessions.slot.lock();
    // Lets an expired session go first, so that it doesn't block the new one.
    sweep_reconcile(*slot, now);
    if (*slot) {
        const Session& open = **slot;
        // A repeated start with the same kind, nonce, device and owner gets the open session's
        // document instead of a refusal, so a caller that missed the first answer can ask again.
        // It doesn't renew the lease.
        if (open.kind == kind && open.nonce == request.nonce && open.device == request.device && open.owned_by(caller))
            return session_json(kind, *slot);
        return StatusText{409, "another Sweep Tune session is open"};
    }
    // The engine's status and the service's own record of the current output must both name the
    // requested device; while they disagree the start is refused.
    const korvel::engine::Status engine_now = engine_.status();
    if (engine_now.output_device != std::optional<std::string>(request.device) ||
        *engine_.current_output.lock() != std::optional<std::string>(request.device))
        return StatusText{409, "that output isn't the current one"};
    const double rate_hz = engine_.sample_rate();
    // Held from the revision check until the planner releases it, so the preview is built from the
    // very store that was checked.
    auto held = store_.lock();
    if (held->revision != request.expected_revision) return StatusText{409, "the store changed: review it again"};
    const std::optional<OutputKind> output_kind = held->output_kind(request.device);
    if (!output_kind) return StatusText{409, "set this output as headphones or speakers first"};
    if (gain_move::keeps_full_volume(held->output(request.device)))
        return StatusText{409, "Keep full volume is on for this output: turn it off on the computer, in Settings, Outputs, to use Sweep Tune"};
    if (!held->enabled) return StatusText{409, "turn the EQ on to use Sweep Tune"};
    if (held->draft) return StatusText{409, "the preset has unsaved changes: save or discard them first"};

    Session s;
    // The preview carries the same id, and that match is how the other methods know whether the
    // preview is this session's.
    s.id = sessions.next_id.fetch_add(1) + 1;
    s.kind = kind;
    s.owner = owner;
    s.device = request.device;
    s.output_name = engine_now.output_name;
    s.output_kind = *output_kind;
    s.baseline = request.baseline;
    auto preview = std::make_shared<Preview>();
    preview->uid = request.device;
    preview->session = s.id;
    preview->sound_check = kind == SweepKind::sound_check;
    // With any other baseline, the session gets no taste or correction here and the preview no
    // baseline bands.
    if (request.baseline == Baseline::current) {
        s.taste = held->playing().name;
        if (const NamedPreset* correction = held->correction(request.device))
            s.correction = Base{correction->id, correction->name, correction->realized(held->advanced.matched, rate_hz)};
        const Parts parts = held->parts(request.device, rate_hz);
        preview->baseline = parts.preset.bands;
        preview->baseline_global_db = parts.preset.global;
        if (s.correction) preview->builds_on.emplace(s.correction->id, s.correction->eq.bands);
    }
    s.nonce = request.nonce;
    s.fingerprint = held->sweep_fingerprint(request.device);
    // At 44100 Hz the limit is 19845 Hz; at 48000 Hz, 0.45 of the rate would be 21600, so the
    // 20000 cap applies.
    s.max_hz = std::min(0.45 * rate_hz, 20000.0);
    s.deadline = now + pacing().sweep_session_lease;
    if (owner.is_mac()) s.mac_seen_at = now;
    // Set on the live store and not through `update`, so this step neither counts the revision up
    // nor writes the file.
    held->preview = std::move(preview);
    // The held store is released by the planner.
    engine_.replan_held(*held, [&held] { held.release(); });
    *slot = std::move(s);
    // The slot is already filled at this point and stays locked until the return, so whoever is
    // woken by the signal finds a complete session once it gets the lock.
    sessions.session_open.store(true);
    sessions.opened.send(Nudge{});
    return sweep_told(kind, *slot);
}

Routed SweepTuneService::sweep_heartbeat(const Caller& caller, SweepKind kind, const Heartbeat& beat) {
    const Instant now = sweep_clock();
    auto slot = sessions.slot.lock();
    sweep_reconcile(*slot, now);
    // The computer may look in on a phone's session. That marks it as seen but leaves the deadline
    // alone, so the phone still has to keep its own session going.
    if (*slot && caller.is_mac() && (*slot)->kind == kind && (*slot)->id == beat.session && !(*slot)->owner.is_mac()) {
        if ((*slot)->device != beat.device) return StatusText{409, "that output isn't the session's"};
        (*slot)->mac_seen_at = now;
        return session_json(kind, *slot);
    }
    // Heartbeats use `sweep_owner`, so they carry no sequence number and can't make a command sent
    // alongside them stale.
    Found found = sweep_owner(caller, kind, *slot, beat.device, beat.session);
    if (auto* refusal = std::get_if<StatusText>(&found)) return *refusal;
    Session& s = *std::get<Session*>(found);
    // The lease restarts from now instead of being added to, so frequent heartbeats don't pile up
    // time.
    s.deadline = now + pacing().sweep_session_lease;
    if (caller.is_mac()) s.mac_seen_at = now;
    else if (beat.sustain) s.sustained_at = now;
    return session_json(kind, *slot);
}

Routed SweepTuneService::sweep_cancel(const Caller& caller, SweepKind kind) {
    auto slot = sessions.slot.lock();
    // The computer may cancel any session, a phone only its own. With an empty slot the call
    // passes too and returns the idle document.
    if (caller.is_mac() || !*slot || (*slot)->owned_by(caller)) {
        if (*slot && (*slot)->tone) (*slot)->tone.reset();
        sweep_silence();
        // A cancel for the other kind stops the tone but leaves the session open.
        if (!*slot || (*slot)->kind == kind) sweep_end(*slot);
        return session_json(kind, std::nullopt);
    }
    // Silence is asked for even though the cancel is refused; the session stays open.
    sweep_silence();
    return StatusText{403, "another owns this Sweep Tune session"};
}

json::Value SweepTuneService::sweep_stop(SweepKind kind) {
    auto slot = sessions.slot.lock();
    // Takes no caller and so checks no owner. Only the tone ends; the session stays open.
    if (*slot) (*slot)->tone.reset();
    sweep_silence();
    json::Value document = sweep_told(kind, *slot);
    // The published document describes the session that is open. If that is of the other kind, the
    // caller gets the idle document of the kind it asked about.
    if (!*slot || (*slot)->kind == kind) return document;
    return session_json(kind, std::nullopt);
}

}  // namespace zov
