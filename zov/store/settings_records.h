#pragma once
// The small typed records the store keeps or reports about settings, outputs and
// volume, with their JSON forms, declared with their key tables ("base/json/keys.h").
// Readers throw json::Error with the reader's sentence.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "base/apps/app_volumes.h"
#include "base/json/keys.h"
#include "base/json_fwd.h"
#include "base/state/recovered.h"

namespace zov {

namespace json = korvel::json;

// Where the output volume is applied. Written as "auto", "hardware", "software".
enum class VolumeMode : std::uint8_t { Auto = 0, Hardware = 1, Software = 2 };

// The store member "advanced".
struct Advanced {
    bool matched = false;      // analog-matched treble design for every band
    bool level_match = false;  // level-matched bypass while the equaliser is off
    VolumeMode volume = VolumeMode::Auto;

    friend bool operator==(const Advanced&, const Advanced&) = default;
};

// One saved software volume.
struct Level {
    double db = 0.0;  // 0 is full volume
    bool mute = false;

    friend bool operator==(const Level&, const Level&) = default;
};

// What an output is. Written as "headphones", "speakers".
enum class OutputKind : std::uint8_t { Headphones = 0, Speakers = 1 };

// The volume report of one output (GET /volume, volume events).
struct VolumeState {
    double db = 0.0;
    bool mute = false;
    double min_db = 0.0;
    double max_db = 0.0;
    bool software = false;  // applied digitally by the daemon, not by the device
    bool settable = false;
    bool mute_settable = false;
    std::optional<double> limit_db;  // written as null when none
    std::string device;
    std::optional<double> moved_db;  // written only when set (engine control fills it)
    std::optional<bool> own;         // written only when known

    friend bool operator==(const VolumeState&, const VolumeState&) = default;
};

// Says the store was taken from its backup at this start.
using Recovered = korvel::state::Recovered;

std::string_view volume_mode_name(VolumeMode mode);
VolumeMode volume_mode_from_json(const json::Value& value);
json::Value advanced_to_json(const Advanced& advanced);
// An object (members in any order, each may be missing, unknown members refused) or an
// array of at most three values in member order, missing trailing values taking their
// defaults.
Advanced advanced_from_json(const json::Value& value);

json::Value level_to_json(const Level& level);
// An object only; members in any order, each may be missing, unknown members refused.
Level level_from_json(const json::Value& value);

std::string_view output_kind_name(OutputKind kind);
OutputKind output_kind_from_json(const json::Value& value);

json::Value volume_state_to_json(const VolumeState& state);
json::Value recovered_to_json(const Recovered& recovered);

// The body of POST /outputs/{uid}: every member optional; unknown members refused.
// "kind" and "correction" keep three states: left out (outer none: change nothing),
// null (inner none: clear), a value (set). For the others null counts as absent.
struct OutputRequest {
    std::optional<std::optional<OutputKind>> kind;
    std::optional<std::optional<std::string>> correction;
    std::optional<bool> gain_moving;
    std::optional<std::uint64_t> expected_revision;
    std::optional<bool> require_current;
};
OutputRequest output_request_from_json(const json::Value& value);

// The body of POST /apps/{id}: "db" and "mute", each optional (null counts as absent);
// unknown members refused.
using AppVolumeRequest = korvel::apps::AppVolumeRequest;
AppVolumeRequest app_volume_request_from_json(const json::Value& value);

}  // namespace zov

template <>
struct korvel::json::EnumNames<zov::VolumeMode> {
    using E = zov::VolumeMode;
    static constexpr std::array names = {std::pair{E::Auto, "auto"}, std::pair{E::Hardware, "hardware"},
                                         std::pair{E::Software, "software"}};
};
template <>
struct korvel::json::EnumNames<zov::OutputKind> {
    using E = zov::OutputKind;
    static constexpr std::string_view name = "OutputKind";
    static constexpr std::array names = {std::pair{E::Headphones, "headphones"}, std::pair{E::Speakers, "speakers"}};
};
KORVEL_KEYS(zov::Advanced,
    key("matched", &T::matched, Presence::may_be_missing),
    key("level_match", &T::level_match, Presence::may_be_missing), key("volume", &T::volume, Presence::may_be_missing));
KORVEL_KEYS(zov::Level, key("db", &T::db, Presence::may_be_missing), key("mute", &T::mute, Presence::may_be_missing));
// In member order, not sorted: the volume events have always been sent so.
KORVEL_KEYS(zov::VolumeState,
    key("db", &T::db), key("mute", &T::mute), key("min_db", &T::min_db), key("max_db", &T::max_db),
    key("software", &T::software), key("settable", &T::settable), key("mute_settable", &T::mute_settable),
    key("limit_db", &T::limit_db), key("device", &T::device),
    key("moved_db", &T::moved_db, Presence::left_out_when_empty), key("own", &T::own, Presence::left_out_when_empty));
