#pragma once
// One filter band of a parametric equaliser, its shape codes, the Q/bandwidth
// relation and the band's JSON form.
//
// Plain values; any thread. Nothing here is called from the audio thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_fwd.h"

namespace korvel::eq {

// The filter shape, held as its one-byte code. Codes 1, 2, 7, 8 and 11..255 name no shape.
enum class BandType : std::uint8_t {
    Peak = 0,
    LowPass = 3,
    HighPass = 4,
    BandPass = 5,  // 0 dB at its centre frequency
    Notch = 6,
    LowShelf = 9,
    HighShelf = 10,
};

constexpr std::uint8_t code(BandType type) noexcept { return static_cast<std::uint8_t>(type); }

constexpr bool is_shelf(BandType t) noexcept { return t == BandType::LowShelf || t == BandType::HighShelf; }
// The shapes whose gain shapes the response: peaks and shelves.
constexpr bool has_gain(BandType t) noexcept { return t == BandType::Peak || is_shelf(t); }

// The shape with this code, or nothing when the code names none.
std::optional<BandType> band_type_from_code(std::uint64_t code) noexcept;

// The refusal of a code that names no shape: "unknown band type 7".
std::string unknown_band_type(std::uint64_t code);

struct Band {
    BandType type = BandType::Peak;
    // A bypassed band is validated and stored but builds no filter.
    bool bypass = false;
    double frequency = 1000.0;  // Hz, centre or corner
    double gain = 0.0;          // dB
    double bandwidth = 1.0;     // octaves; the designs use it when q is absent
    std::optional<double> q;    // wins over bandwidth in the designs when present
    // Channel indices from 0 (stereo: 0 left, 1 right). Absent: every channel;
    // empty: no channel.
    std::optional<std::vector<std::size_t>> channels;

    // Exact comparison of every member, doubles numerically (NaN equals nothing).
    friend bool operator==(const Band&, const Band&) = default;
};

// ln 2 / 2, from a bandwidth in octaves to the argument of sinh in the designs.
inline constexpr double kHalfLn2 = 0.34657359027997264;

// Bandwidth in octaves of a filter of quality Q: asinh(1/(2Q)) * 2/ln 2.
double q_to_bandwidth(double q) noexcept;
// The inverse: Q = 1 / (2 sinh(bandwidth * ln2 / 2)).
double bandwidth_to_q(double bandwidth_octaves) noexcept;

// Reads a band from an object (keys matched exactly, unknown keys skipped) or from an
// array [type, bypass, frequency, gain, bandwidth, q?, channels?]. Throws json::Error
// with the first failure; values are neither clamped nor range-checked here.
Band band_from_json(const json::Value& value);

// The band as an object: type, bypass, frequency, gain, bandwidth, then q and channels
// only when present.
json::Value band_to_json(const Band& band);

}  // namespace korvel::eq
