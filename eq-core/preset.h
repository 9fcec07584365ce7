#pragma once
// A preset: a preamp gain and an ordered list of bands, the limits it must keep, and
// its JSON form.
//
// Plain values; any thread. `validate` neither allocates nor changes anything.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "eq-core/band.h"

namespace korvel::eq {

// The limits of a preset, each range including its ends.
inline constexpr std::size_t kMaxBands = 100;
inline constexpr double kMaxGlobalDb = 24.0;
inline constexpr double kMinFrequencyHz = 10.0;
inline constexpr double kMaxFrequencyHz = 24000.0;
inline constexpr double kMaxGainDb = 72.0;
inline constexpr double kMinBandwidthOctaves = 0.05;
inline constexpr double kMaxBandwidthOctaves = 5.0;
inline constexpr double kMinQ = 0.1;
inline constexpr double kMaxQ = 40.0;

// The first limit a preset breaks.
struct InvalidPreset {
    enum class Kind { TooManyBands, Global, Frequency, Gain, Bandwidth, Q, Channel };

    Kind kind = Kind::TooManyBands;
    std::size_t band = 0;   // Frequency, Gain, Bandwidth, Q, Channel: the band's position
    double value = 0.0;     // Global, Frequency, Gain, Bandwidth, Q: the offending value
    std::size_t count = 0;  // TooManyBands: the band count; Channel: the channel index

    // The form users see, e.g. "TooManyBands(101)", "Global(30.0)",
    // "Frequency { band: 2, value: 5.0 }", "Channel { band: 0, value: 2 }".
    std::string text() const;

    friend bool operator==(const InvalidPreset&, const InvalidPreset&) = default;
};

struct Preset {
    double global = 0.0;  // dB, preamp added to the whole response
    std::vector<Band> bands;

    // Nothing when every limit holds for a `channels`-channel chain, else the first
    // break in this order: band count, global, then per band (bypassed ones included)
    // frequency, gain, q, bandwidth, channels. NaN breaks every range.
    std::optional<InvalidPreset> validate(std::size_t channels) const noexcept;

    friend bool operator==(const Preset&, const Preset&) = default;
};

// Reads "global" and "bands" from among the members of a record object (other members
// are the record's business). Throws json::Error with the first failure.
Preset preset_from_members(const json::Value& object);

// The preset as an object of its own: {"global", "bands"}.
json::Value preset_to_json(const Preset& preset);

// Puts "global" and "bands" among the members of a record's object.
void write_preset_members(const Preset& preset, json::Value& record);

}  // namespace korvel::eq
