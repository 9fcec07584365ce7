// The Sweep Tune and Sound check documents that every session reply and event carries.

#include <cmath>

#include "eq-macos/supervisor/system_eq.h"
#include "zov/services/sweep_tune_service.h"
#include "zov/store/sweep_preview.h"
#include "zov/sweep_tune/rules.h"

namespace zov {

namespace json = korvel::json;
using sweep_tune::Check;
using sweep_tune::Instant;
using sweep_tune::Session;
using sweep_tune::Sessions;
using sweep_tune::Tone;
using sweep_tune::ToneMode;
using sweep_tune::ceiling_db;
using sweep_tune::ear_gain;
using sweep_tune::name;
using sweep_tune::sweep_hz;
using sweep_tune::to_json;
using sweep_tune::zone;
using SweepKind = sweep_tune::Kind;

namespace {

// A moment already past gives 0. Without that test a negative difference cast to an unsigned type
// would wrap to a huge count. The cast drops fractions, so 1.9 ms left reads as 1, and less than a
// millisecond reads as 0 although the moment is still ahead.
std::uint64_t ms_until(Instant now, Instant then) {
    if (then <= now) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(then - now).count());
}

// An absent value becomes JSON null instead of a missing key, so a reader of the document can rely
// on the key being there.
json::Value or_null(const std::optional<std::string>& text) { return text ? json::Value(*text) : json::Value(nullptr); }
json::Value or_null(const std::optional<double>& value) { return value ? json::Value(*value) : json::Value(nullptr); }

const char* kind_text(OutputKind kind) { return kind == OutputKind::Headphones ? "headphones" : "speakers"; }

}  // namespace

// The frequency a sweep stands at: the engine's report when it has one.
static double sweep_now(EngineService& engine, const Session& s, const Tone& tone, Instant now) {
    // Copies the shared pointer out of the engine's lock. The copy keeps the object alive while
    // `tone_hz` is asked, after the statement that took the lock has ended.
    std::shared_ptr<korvel::engine::SystemEq> eq = *engine.lock();
    if (eq)
        if (auto hz = eq->tone_hz(); hz && std::isfinite(*hz)) return *hz;
    // Used when there is no engine object, or when it reports no frequency or one that isn't
    // finite. The position is then worked out from the seconds since the tone started and the
    // session's highest frequency.
    return sweep_hz(s.max_hz, std::chrono::duration<double>(now - tone.started).count());
}

// The members both documents share: who and what the session is, and its clock.
static json::Value common(Sessions& sessions, EngineService& engine, const Session* s, Instant now) {
    // With no session the same keys are written with null, 0 or "idle", so the document keeps one
    // shape whether or not a session is open.
    json::Value doc = json::Value::object();
    doc["run"] = sessions.run.text();
    // Both kinds of document draw from this one counter, and `fetch_add` returns the old value, so
    // a counter at 6 gives version 7. Documents that are only returned to a caller draw a number
    // too, so the versions seen in published events can have gaps.
    doc["version"] = sessions.version.fetch_add(1) + 1;
    doc["stop_epoch"] = engine.stop_epoch.load();
    doc["status"] = s ? "active" : "idle";
    doc["session"] = s ? json::Value(s->id) : json::Value(nullptr);
    doc["device"] = s ? json::Value(s->device) : json::Value(nullptr);
    doc["output_name"] = s ? or_null(s->output_name) : json::Value(nullptr);
    doc["kind"] = s ? json::Value(kind_text(s->output_kind)) : json::Value(nullptr);
    doc["sequence"] = s ? s->sequence : 0;
    doc["approved_db"] = s ? or_null(s->approved_db) : json::Value(nullptr);
    doc["heartbeat_ms"] = s ? ms_until(now, s->deadline) : 0;
    // A placeholder: the two builders replace it only while a tone is on.
    doc["tone"] = nullptr;
    return doc;
}

json::Value SweepTuneService::sweep_json(const Slot& slot) {
    // A slot that holds a Sound check counts as empty here and gives the idle document. The
    // pointer looks into `slot`, so the slot must not change while the document is built.
    const Session* s = slot && slot->kind == SweepKind::sweep_tune ? &*slot : nullptr;
    const Instant now = sweep_clock();
    json::Value doc = common(sessions, engine_, s, now);
    if (s == nullptr) {
        // These keys, with the three set below, match the ones an open session adds, so a reader
        // needn't test for missing members.
        for (const char* key : {"baseline", "taste", "correction", "draft", "max_hz", "merge", "owner"}) doc[key] = nullptr;
        doc["draft_revision"] = 0;
        doc["warnings"] = json::Value::array();
        doc["mac_present"] = false;
        json::sort_keys(doc);
        return doc;
    }
    doc["baseline"] = name(s->baseline);
    doc["taste"] = or_null(s->taste);
    doc["correction"] = s->correction ? json::Value(s->correction->name) : json::Value(nullptr);
    doc["draft"] = to_json(s->draft);
    doc["draft_revision"] = s->draft_revision;
    // The highest frequency a bell, a mark or a tone may take on this output (0.45 of its
    // sample rate, at most 20 kHz): editors stop there rather than be refused.
    doc["max_hz"] = s->max_hz;
    doc["merge"] = s->merge ? to_json(*s->merge) : json::Value(nullptr);
    doc["mac_present"] = s->mac_present(now);
    // A null owner stands for the computer. The idle document has a null owner as well, so
    // "status" is what tells the two apart.
    if (s->owner.is_mac()) {
        doc["owner"] = nullptr;
    } else {
        doc["owner"] = json::Value{{"id", *s->owner.phone}, {"name", s->owner.name}, {"present", s->phone_present(now)}};
    }
    const double ceiling = ceiling_db(s->output_kind);
    if (s->tone) {
        const Tone& t = *s->tone;
        // A tone's level is relative to the ceiling of the output's kind, and "target_db" is their
        // sum: level -6 under a ceiling of -20 gives -26. In sweep mode the frequency is looked up
        // afresh for each document; in the other modes it is the stored one.
        doc["tone"] = json::Value{{"ceiling_db", ceiling},
                                  {"frequency_hz", t.mode == ToneMode::sweep ? sweep_now(engine_, *s, t, now) : t.frequency_hz},
                                  {"generation", t.generation},
                                  {"lease_ms", ms_until(now, t.deadline)},
                                  {"level_db", t.level_db},
                                  {"mode", name(t.mode)},
                                  {"remaining_ms", ms_until(now, t.hard_end)},
                                  {"target_db", t.level_db + ceiling}};
    }
    json::Value warnings = json::Value::array();
    std::optional<korvel::eq::Preset> correction;
    {
        // The lock covers only copying the correction out. `design()` below takes the store lock
        // itself, so this block has to end before it is called. A preview that belongs to another
        // session is ignored.
        auto held = store_.lock();
        if (held->preview && held->preview->session == s->id) correction = held->preview->correction();
    }
    if (correction) {
        const korvel::engine::Status engine_now = engine_.status();
        // An absent, zero or negative sample rate falls back to 48000, so the gain check below has
        // a usable rate.
        const double rate = engine_now.sample_rate && *engine_now.sample_rate > 0 ? *engine_now.sample_rate : 48000.0;
        if (ear_gain(*correction, store_.design(), rate)) warnings.push_back("ear_gain");
    }
    if (s->tone) {
        std::shared_ptr<korvel::engine::SystemEq> eq = *engine_.lock();
        if (eq && eq->tone_limited()) warnings.push_back("tone_limited");
    }
    doc["warnings"] = std::move(warnings);
    json::sort_keys(doc);
    return doc;
}

json::Value SweepTuneService::check_json(const Slot& slot) {
    const Session* s = slot && slot->kind == SweepKind::sound_check ? &*slot : nullptr;
    const Instant now = sweep_clock();
    // Without a session of this kind, or with one that plays no tone, the shared members are the
    // whole document.
    json::Value doc = common(sessions, engine_, s, now);
    if (s != nullptr && s->tone) {
        const Tone& t = *s->tone;
        const double ceiling = ceiling_db(s->output_kind);
        // A tone that carries no check is reported as the sides check.
        const Check check = t.check.value_or(Check::sides);
        const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - t.started).count();
        json::Value tone{{"ceiling_db", ceiling},  {"check", name(check)},
                         {"generation", t.generation}, {"lease_ms", ms_until(now, t.deadline)},
                         {"level_db", t.level_db}, {"remaining_ms", ms_until(now, t.hard_end)},
                         {"target_db", t.level_db + ceiling}};
        // Side, bass and zone are each filled for their own check and null otherwise, so at most
        // one of them carries a value.
        tone["side"] = check == Check::sides ? json::Value(name(t.side)) : json::Value(nullptr);
        // The bass check moves one step each whole second, numbered 0 to 10. An age of 3.7 s gives
        // step 3, 25 s stays at step 10, and a start later than `now` gives step 0.
        tone["bass"] = check == Check::bass ? json::Value{{"step", std::min<std::int64_t>(std::max<std::int64_t>(age, 0), 10)}, {"steps", 11}}
                                            : json::Value(nullptr);
        tone["zone"] = check == Check::sweep ? json::Value(name(zone(sweep_now(engine_, *s, t, now)))) : json::Value(nullptr);
        json::sort_keys(tone);
        doc["tone"] = std::move(tone);
    }
    json::sort_keys(doc);
    return doc;
}

json::Value SweepTuneService::session_json(SweepKind kind, const Slot& slot) {
    // The session goes on to its document only when it is of the kind asked for.
    static const Slot none;
    // Both choices are existing slots, so the reference binds without copying a session. `none` is
    // static and so outlives every call.
    const Slot& session = slot && slot->kind == kind ? slot : none;
    return kind == SweepKind::sweep_tune ? sweep_json(session) : check_json(session);
}

}  // namespace zov
