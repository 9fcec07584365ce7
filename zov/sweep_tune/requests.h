#pragma once
// The request bodies of the Sweep Tune and Sound check routes, read under the reading
// rules of reading.h (those with a key table below through record_reading.h), and the
// names of their enumerations. Only ever read.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include "base/json.h"
#include "base/json/keys.h"
#include "zov/store/settings_records.h"
#include "zov/support/status_text.h"

namespace zov::sweep_tune {

namespace json = korvel::json;

enum class Baseline { flat, current };
enum class ToneAction { play, renew };
enum class ToneMode { manual, sweep, noise };
enum class Check { sides, bass, sweep };
enum class Side { left, right, both };
enum class Zone { low, middle, high };

const char* name(ToneMode mode);
const char* name(Check check);
const char* name(Side side);
const char* name(Zone zone);
const char* name(Baseline baseline);

// POST /sweep-tune/session.
struct SessionRequest {
    std::string device;
    Baseline baseline = Baseline::current;
    std::uint64_t expected_revision = 0;
    std::string nonce;
    std::optional<std::uint64_t> take_over;
    static SessionRequest read(const json::Value& value);
};

// POST /sweep-tune/heartbeat; "sequence" is read and not used.
struct Heartbeat {
    std::string device;
    std::uint64_t session = 0;
    std::optional<std::uint64_t> sequence;
    bool sustain = false;
    static Heartbeat read(const json::Value& value);
};

// POST /sweep-tune/approve (the computer's only).
struct ApproveRequest {
    std::string device;
    std::uint64_t session = 0;
    OutputKind kind = OutputKind::Speakers;
    double level_db = 0.0;
    bool confirmed = false;
    std::optional<std::string> phone;
    static ApproveRequest read(const json::Value& value);
};

// POST /sweep-tune/save.
struct SaveRequest {
    std::string device;
    std::uint64_t session = 0;
    std::uint64_t sequence = 0;
    std::uint64_t draft_revision = 0;
    static SaveRequest read(const json::Value& value);
};

// POST /sweep-tune/stop and /sound-check/stop: "session" is read and not used.
struct StopRequest {
    std::optional<std::uint64_t> session;
    static StopRequest read(const json::Value& value);
};

// One tone request as the tone handler takes it, from either route.
struct ToneAsk {
    std::optional<std::uint64_t> draft_revision;  // Sweep Tune only
    std::optional<std::uint64_t> tone;
    std::string device;
    std::uint64_t session = 0;
    std::uint64_t sequence = 0;
    double frequency_hz = 0.0;
    double level_db = 0.0;
    std::uint64_t stop_epoch = 0;
    ToneAction action = ToneAction::play;
    ToneMode mode = ToneMode::manual;
    Side side = Side::both;
    std::optional<bool> confirmed;
    std::optional<Check> check;  // Sound check only
};

// POST /sweep-tune/tone: a tone on both sides without a check.
struct ToneRequest {
    ToneAsk ask;
    static ToneRequest read(const json::Value& value);
};

// POST /sound-check/session: a start with baseline current and no take-over.
struct CheckSession {
    std::string device;
    std::uint64_t expected_revision = 0;
    std::string nonce;
    static CheckSession read(const json::Value& value);
    SessionRequest request() const { return {device, Baseline::current, expected_revision, nonce, std::nullopt}; }
};

// POST /sound-check/heartbeat: a heartbeat without sequence or sustain.
struct CheckHeartbeat {
    std::string device;
    std::uint64_t session = 0;
    static CheckHeartbeat read(const json::Value& value);
    Heartbeat heartbeat() const { return {device, session, std::nullopt, false}; }
};

// POST /sound-check/approve: an approval that never names a phone.
struct CheckApprove {
    std::string device;
    std::uint64_t session = 0;
    OutputKind kind = OutputKind::Speakers;
    double level_db = 0.0;
    bool confirmed = false;
    static CheckApprove read(const json::Value& value);
    ApproveRequest approve() const { return {device, session, kind, level_db, confirmed, std::nullopt}; }
};

// POST /sound-check/tone.
struct CheckTone {
    std::string device;
    std::uint64_t session = 0;
    std::uint64_t sequence = 0;
    ToneAction action = ToneAction::play;
    std::optional<std::uint64_t> tone;
    Check check = Check::sides;
    std::optional<Side> side;
    double level_db = 0.0;
    std::optional<bool> confirmed;
    std::uint64_t stop_epoch = 0;
    static CheckTone read(const json::Value& value);
    // The tone the check plays: noise at 1 kHz on the named side, a 200 Hz bass tone or
    // a sweep from 20 Hz on both sides; 400 for a side missing or out of place.
    std::variant<ToneAsk, StatusText> ask() const;
};

// POST /sweep-tune/draft; "command" is kept as sent, for the plugin.
struct DraftRequest {
    std::string device;
    std::uint64_t session = 0;
    std::uint64_t sequence = 0;
    std::uint64_t draft_revision = 0;
    json::Value command;
    static DraftRequest read(const json::Value& value);
};

// A draft command's variant, by its "op".
enum class Op { mark, clear_marks, add, add_manual, edit, edit_marks, kind, del, merge, undo };
// Reads the command for its shape; the daemon acts only on undo itself.
Op read_command(const json::Value& value);

}  // namespace zov::sweep_tune

template <>
struct korvel::json::EnumNames<zov::sweep_tune::Baseline> {
    static constexpr std::string_view name = "Baseline";
    static constexpr std::array names = {std::pair{zov::sweep_tune::Baseline::flat, "flat"},
                                         std::pair{zov::sweep_tune::Baseline::current, "current"}};
};
KORVEL_KEYS(zov::sweep_tune::SessionRequest,
    key("device", &T::device), key("baseline", &T::baseline), key("expected_revision", &T::expected_revision),
    key("nonce", &T::nonce), key("take_over", &T::take_over));
KORVEL_KEYS(zov::sweep_tune::ApproveRequest,
    key("device", &T::device), key("session", &T::session), key("kind", &T::kind), key("level_db", &T::level_db),
    key("confirmed", &T::confirmed), key("phone", &T::phone));
KORVEL_KEYS(zov::sweep_tune::SaveRequest,
    key("device", &T::device), key("session", &T::session), key("sequence", &T::sequence),
    key("draft_revision", &T::draft_revision));
KORVEL_KEYS(zov::sweep_tune::StopRequest, key("session", &T::session));
KORVEL_KEYS(zov::sweep_tune::CheckSession,
    key("device", &T::device), key("expected_revision", &T::expected_revision), key("nonce", &T::nonce));
KORVEL_KEYS(zov::sweep_tune::CheckHeartbeat, key("device", &T::device), key("session", &T::session));
KORVEL_KEYS(zov::sweep_tune::CheckApprove,
    key("device", &T::device), key("session", &T::session), key("kind", &T::kind), key("level_db", &T::level_db),
    key("confirmed", &T::confirmed));
template <>
struct korvel::json::EnumNames<zov::sweep_tune::ToneAction> {
    static constexpr std::string_view name = "ToneAction";
    static constexpr std::array names = {std::pair{zov::sweep_tune::ToneAction::play, "play"},
                                         std::pair{zov::sweep_tune::ToneAction::renew, "renew"}};
};
template <>
struct korvel::json::EnumNames<zov::sweep_tune::Check> {
    static constexpr std::string_view name = "Check";
    static constexpr std::array names = {std::pair{zov::sweep_tune::Check::sides, "sides"},
                                         std::pair{zov::sweep_tune::Check::bass, "bass"},
                                         std::pair{zov::sweep_tune::Check::sweep, "sweep"}};
};
template <>
struct korvel::json::EnumNames<zov::sweep_tune::Side> {
    static constexpr std::string_view name = "Side";
    static constexpr std::array names = {std::pair{zov::sweep_tune::Side::left, "left"},
                                         std::pair{zov::sweep_tune::Side::right, "right"},
                                         std::pair{zov::sweep_tune::Side::both, "both"}};
};
KORVEL_KEYS(zov::sweep_tune::CheckTone,
    key("device", &T::device), key("session", &T::session), key("sequence", &T::sequence), key("action", &T::action),
    key("tone", &T::tone), key("check", &T::check), key("side", &T::side), key("level_db", &T::level_db),
    key("confirmed", &T::confirmed), key("stop_epoch", &T::stop_epoch));
