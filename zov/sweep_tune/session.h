#pragma once
// The daemon's one guided listening session, Sweep Tune or Sound check, with its tone,
// its draft and its owner, and the table that holds it: the session slot and the
// counters that engine control and the document builder read without the slot's lock.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "base/json.h"
#include "eq-core/preset.h"
#include "zov/store/settings_records.h"
#include "zov/support/channel.h"
#include "zov/sweep_tune/run_id.h"
#include "zov/support/poison_lock.h"
#include "zov/sweep_tune/draft.h"
#include "zov/sweep_tune/requests.h"

namespace zov::sweep_tune {

using Instant = std::chrono::steady_clock::time_point;

enum class Kind { sweep_tune, sound_check };
// "Sweep Tune" or "Sound check", as sentences name the kind.
const char* title(Kind kind);

// Who may drive a session: the computer (no member id) or a phone.
struct Owner {
    std::optional<std::string> phone;  // the member id; none for the computer
    std::string name;                  // the phone's name, empty for the computer
    bool is_mac() const { return !phone.has_value(); }
};

// Whoever sends a request: the computer, or a phone by its member id.
struct Caller {
    std::optional<std::string> phone;
    bool is_mac() const { return !phone.has_value(); }
    static Caller mac() { return {}; }
};

// The playing test tone.
struct Tone {
    std::uint64_t stimulus = 0;  // the engine's generation of the signal
    Instant started;
    Instant deadline;  // the lease's end
    Instant hard_end;  // no renewal passes it
    std::uint64_t generation = 0;
    double frequency_hz = 0.0;
    double level_db = 0.0;  // attenuation below the ceiling
    std::uint64_t stop_epoch = 0;
    ToneMode mode = ToneMode::manual;
    Side side = Side::both;
    std::optional<Check> check;
};

// The output correction a session builds on.
struct Base {
    std::string id;
    std::string name;
    korvel::eq::Preset eq;
};

struct Session {
    std::uint64_t id = 0;
    Kind kind = Kind::sweep_tune;
    Owner owner;
    std::string device;
    std::optional<std::string> output_name;
    OutputKind output_kind = OutputKind::Speakers;
    Baseline baseline = Baseline::current;
    std::optional<std::string> taste;
    std::optional<Base> correction;
    std::string nonce;
    korvel::json::Value fingerprint;
    double max_hz = 20000.0;
    std::optional<double> approved_db;
    std::optional<Tone> tone;
    Draft draft;
    std::deque<Draft> history;  // oldest first, at most kMaxHistory
    std::optional<MergePreview> merge;
    std::uint64_t draft_revision = 0;
    std::uint64_t sequence = 0;
    Instant deadline;
    std::optional<Instant> sustained_at;
    std::optional<Instant> mac_seen_at;

    static constexpr std::size_t kMaxHistory = 64;

    // Whether the computer was seen less than 1.5 s before `now`.
    bool mac_present(Instant now) const;
    // Whether the owning phone sustained less than 1.5 s before `now`.
    bool phone_present(Instant now) const;
    bool owned_by(const Caller& caller) const;
    std::uint64_t base_bands() const { return correction ? correction->eq.bands.size() : 0; }
};

// How long a session lives without its owner's heartbeat (the daemon's pacing may
// shorten it for tests), a tone without renewal, and how long an owner counts as
// present after it was last seen.
inline constexpr std::chrono::seconds kSessionLease{5};
inline constexpr std::chrono::seconds kToneLease{1};
inline constexpr std::chrono::milliseconds kPresence{1500};

// The level ceiling in dBFS of an output kind: -12 for speakers, -20 for headphones.
double ceiling_db(OutputKind kind);

// The Sound check's bass steps, one a second: 200 Hz down to 20 Hz.
double bass_step_hz(std::uint64_t seconds);
// Where a sweep from 20 Hz to `max_hz` over 30 s stands after `seconds`.
double sweep_hz(double max_hz, double seconds);
Zone zone(double hz);

// The session table, one per daemon. Lock order: the slot first, then the phone
// measurement mailbox, the measurement lease slot and the store lock.
struct Sessions {
    const RunId run;
    PoisonLock<std::optional<Session>> slot;
    std::atomic<std::uint64_t> next_id{0};
    std::atomic<std::uint64_t> version{0};
    std::atomic<bool> session_open{false};
    // Told each time a session opens: the "sweep-tune" thread sleeps on it while none is.
    Channel<Nudge> opened;

    Sessions();
};

}  // namespace zov::sweep_tune
