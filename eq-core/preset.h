#pragma once
// A preset: a preamp gain and an ordered list of bands, the limits it must keep, and
// its JSON form.
//
// Plain values; any thread. `validate` neither allocates nor changes anything.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/json_fwd.h"
#include "eq-core/band.h"
#include "eq-core/biquad.h"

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

// The bandwidth a band of quality `q` stores beside it: `q_to_bandwidth` held within the
// preset's bandwidth range (NaN stays NaN, so that validation refuses it).
double bounded_bandwidth(double q) noexcept;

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

    // --- responses (any thread, off the audio thread: they allocate) -------------

    struct IndexedBand {
        std::size_t index;  // position in `bands`
        const Band* band;   // points into this preset
    };
    // Whether `band` filters channel `channel`: not bypassed, and channels absent or
    // containing it (an empty list acts on no channel). Audio-thread safe.
    static bool acts_on(const Band& band, std::size_t channel) noexcept;
    // The bands acting on `channel`, in list order.
    std::vector<IndexedBand> bands_for(std::size_t channel) const;
    // The designed sections of the bands acting on `channel`, in list order.
    std::vector<Biquad> designs_for(std::size_t channel, bool matched, double fs_hz) const;
    // Level change in dB at each frequency for `channel`, `global` included.
    std::vector<double> curve_db(std::size_t channel, std::span<const double> freqs_hz, bool matched,
                                 double fs_hz) const;
    // Highest level change of the bands over channels 0..channels-1 at
    // `peak_frequencies`, `global` excluded; -inf with no channels.
    double peak_db(std::size_t channels, bool matched, double fs_hz) const;
    // 1001 frequencies from 20 Hz to 20 kHz, then each band's frequency clamped to them.
    std::vector<double> peak_frequencies() const;
    // Candidates from which the headroom planner searches a chain's peak; unsorted,
    // with repeats; every value but the last (fs/2) is at most 0.499 fs.
    std::vector<double> safety_frequencies(bool matched, double fs_hz) const;

    friend bool operator==(const Preset&, const Preset&) = default;
};

struct PhasorRows;

// The highest of `global` plus the level of `sections` in cascade at the 1001 audible
// frequencies and at `at_bands` (the phasors of the bands' frequencies, clamped to 20 Hz
// to 20 kHz, as `Biquad::Phasor::at` gives them); -inf when every level is NaN. For
// callers that have a channel's sections at hand: `peak_db` is the highest over its
// channels, `global` then taken off.
double highest_level(const std::vector<Biquad>& sections, const PhasorRows& at_bands, double global, double fs_hz);

// Reads "global" and "bands" from among the members of a record object (other members
// are the record's business). Throws json::Error with the first failure.
Preset preset_from_members(const json::Value& object);

// The preset as an object of its own: {"global", "bands"}.
json::Value preset_to_json(const Preset& preset);

// Puts "global" and "bands" among the members of a record's object.
void write_preset_members(const Preset& preset, json::Value& record);

}  // namespace korvel::eq
