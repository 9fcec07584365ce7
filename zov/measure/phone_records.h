#pragma once
// The records a phone-driven room measurement exchanges through the daemon: the phone's
// command and heartbeat, the desktop application's progress report with its inputs and
// result, and the command the application fetches, each declared with its key table
// (below). Readers check types and presence (members not listed are refused), as every
// measurement record is read ("zov/measure/record_reading.h"); the report route checks
// the bounds (`valid`). Writers write every member in table order, absent ones as null.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json/keys.h"
#include "base/json_fwd.h"

namespace zov::phone_measure {

// The phone's command (POST /measure/controller).
struct Request {
    std::string action;  // "start", "verify", "accept" or "restore"
    bool confirmed = false;
    std::optional<std::string> input_uid;
    std::uint64_t revision = 0;  // the mailbox revision the phone decided on
    bool one_click = false;
    std::optional<std::string> authorization;

    static Request read(const korvel::json::Value& value);
};

// POST /measure/controller/heartbeat.
struct Heartbeat {
    std::uint64_t generation = 0;
    std::string authorization;

    static Heartbeat read(const korvel::json::Value& value);
};

// An input (microphone) the application offers.
struct Input {
    std::string uid;
    std::string name;
    bool calibrated = false;

    static Input read(const korvel::json::Value& value);
    korvel::json::Value to_json() const;
    friend bool operator==(const Input&, const Input&) = default;
};

// The summary of a measured result.
struct ResultInfo {
    std::string name;
    std::uint8_t score = 0;
    std::vector<std::string> reasons;
    bool verified = false;
    bool one_click_apply = false;

    static ResultInfo read(const korvel::json::Value& value);
    korvel::json::Value to_json() const;
    friend bool operator==(const ResultInfo&, const ResultInfo&) = default;
};

// The application's progress report, and the state the mailbox keeps.
struct Report {
    std::uint64_t generation = 0;
    std::uint64_t sequence = 0;
    std::string phase = "idle";
    double progress = 0.0;
    double level_db = -120.0;
    std::vector<Input> inputs;
    std::optional<ResultInfo> result;
    bool restoration_needed = false;
    bool stop_failed = false;
    std::optional<std::string> error;

    static Report read(const korvel::json::Value& value);
    korvel::json::Value to_json() const;
    friend bool operator==(const Report&, const Report&) = default;
};

// The command the application fetches with its next poll.
struct Command {
    std::uint64_t generation = 0;
    std::string action;  // the phone's action, or "stop"
    std::optional<std::string> input_uid;
    bool confirmed = false;
    bool one_click = false;
    std::string deadline_ns;  // decimal digits on the stimulus clock

    korvel::json::Value to_json() const;
};

// The phases of a run; the busy ones ("starting", "stopping", "measuring", "verifying",
// "accepting") hold off further commands.
bool known_phase(std::string_view phase);
bool busy(std::string_view phase);

// Whether a report keeps every bound the report route enforces: a known phase, progress
// 0 to 1, level_db -300 to 0 (both finite), at most 64 inputs (uid 1 to 1,024 bytes,
// name at most 256 characters), a result named in at most 512 bytes with a score of at
// most 100, at most 16 reasons of at most 256 bytes, one-click apply only for a verified
// score of 50 or more, and an error of at most 512 bytes.
bool valid(const Report& report);

}  // namespace zov::phone_measure

KORVEL_KEYS(zov::phone_measure::Request,
    key("action", &T::action), key("confirmed", &T::confirmed), key("input_uid", &T::input_uid),
    key("revision", &T::revision), key("one_click", &T::one_click), key("authorization", &T::authorization));
KORVEL_KEYS(zov::phone_measure::Heartbeat, key("generation", &T::generation), key("authorization", &T::authorization));
KORVEL_KEYS(zov::phone_measure::Input, key("uid", &T::uid), key("name", &T::name), key("calibrated", &T::calibrated));
KORVEL_KEYS(zov::phone_measure::ResultInfo,
    key("name", &T::name), key("score", &T::score), key("reasons", &T::reasons), key("verified", &T::verified),
    key("one_click_apply", &T::one_click_apply));
KORVEL_KEYS(zov::phone_measure::Report,
    key("generation", &T::generation), key("sequence", &T::sequence), key("phase", &T::phase),
    key("progress", &T::progress), key("level_db", &T::level_db), key("inputs", &T::inputs), key("result", &T::result),
    key("restoration_needed", &T::restoration_needed), key("stop_failed", &T::stop_failed), key("error", &T::error));
KORVEL_KEYS(zov::phone_measure::Command,
    key("generation", &T::generation), key("action", &T::action), key("input_uid", &T::input_uid),
    key("confirmed", &T::confirmed), key("one_click", &T::one_click), key("deadline_ns", &T::deadline_ns));
