/*
 * Converts bands between JSON and the Band struct, and filter quality to bandwidth and back. Both
 * JSON forms, object and array, end in the same per-member reader, which is driven by a slot
 * number, so they share conversions and error texts. Reading throws at the first failure, and no
 * partly filled band reaches the caller.
 */
#include "eq-core/band.h"

#include <cmath>

#include "base/json.h"

namespace korvel::eq {
namespace {

// The reciprocal of kHalfLn2, which makes the two conversions below inverses of each other.
constexpr double kTwoOverLn2 = 2.8853900817779268;

// The order is a contract: an index here is the case number in read_member, the place in the array
// form and the index into the seen flags.
constexpr const char* kMembers[] = {"type", "bypass", "frequency", "gain", "bandwidth", "q", "channels"};

BandType read_type(const json::Value& value) {
    std::int64_t n = json::to_i64(value, "type");
    // Checked while still signed, since -1 cast to unsigned would become a huge code. 300 fails
    // here as no u8, while 7 passes and is refused below as an unknown type.
    if (n < 0 || n > 255)
        throw json::Error("invalid value: integer `" + std::to_string(n) + "`, expected u8 for `type`");
    auto type = band_type_from_code(static_cast<std::uint64_t>(n));
    if (!type) throw json::Error(unknown_band_type(static_cast<std::uint64_t>(n)));
    return *type;
}

double read_number(const json::Value& value, const char* key) { return json::to_f64(value, key); }

std::optional<double> read_q(const json::Value& value) {
    if (value.is_null()) return std::nullopt;
    return json::to_f64(value, "q");
}

// Null and an empty array differ: null leaves the list absent, meaning every channel, while []
// gives a present but empty list, meaning none.
std::optional<std::vector<std::size_t>> read_channels(const json::Value& value) {
    if (value.is_null()) return std::nullopt;
    if (!value.is_array())
        throw json::Error("invalid type: " + std::string(json::kind_name(value)) + ", expected a sequence for `channels`");
    std::vector<std::size_t> channels;
    channels.reserve(value.size());
    for (const auto& element : value) {
        std::uint64_t index = json::to_u64(element, "channels");
        // Matters where size_t is narrower than 64 bits; there the cast below would silently cut
        // the index.
        if (index > SIZE_MAX) throw json::Error("invalid value: channel index out of range for `channels`");
        channels.push_back(static_cast<std::size_t>(index));
    }
    return channels;
}

// Reads member `slot` (position in kMembers) into the band.
void read_member(Band& band, std::size_t slot, const json::Value& value) {
    switch (slot) {
    case 0: band.type = read_type(value); break;
    case 1: band.bypass = json::to_bool(value, "bypass"); break;
    case 2: band.frequency = read_number(value, "frequency"); break;
    case 3: band.gain = read_number(value, "gain"); break;
    case 4: band.bandwidth = read_number(value, "bandwidth"); break;
    case 5: band.q = read_q(value); break;
    case 6: band.channels = read_channels(value); break;
    }
}

Band band_from_object(const json::Value& object) {
    Band band;
    bool seen[7] = {};
    // Members in the order the object holds them, so the first failure reported is
    // the first bad member; a repeated key was already refused by the JSON reader.
    for (auto it = object.begin(); it != object.end(); ++it) {
        for (std::size_t slot = 0; slot < 7; ++slot) {
            // A key that matches no slot falls through all seven comparisons and is ignored.
            if (it.key() != kMembers[slot]) continue;
            if (seen[slot]) throw json::Error("duplicate field `" + it.key() + "`");
            seen[slot] = true;
            read_member(band, slot, it.value());
        }
    }
    // Type, frequency, gain and bandwidth are required; bypass, q and channels keep their
    // defaults. This runs after the members are read, so a bad value is reported before a missing
    // one.
    for (std::size_t slot : {0u, 2u, 3u, 4u})
        if (!seen[slot]) throw json::Error(std::string("missing field `") + kMembers[slot] + "`");
    return band;
}

// Members are known by position alone, so just the trailing q and channels can be left out. To
// give channels without a q, put null in the sixth place.
Band band_from_array(const json::Value& array) {
    if (array.size() < 5)
        throw json::Error("invalid length " + std::to_string(array.size()) + ", expected a band of 5 to 7 elements");
    if (array.size() > 7)
        throw json::Error("invalid length " + std::to_string(array.size()) + ", expected a band of 5 to 7 elements");
    Band band;
    for (std::size_t slot = 0; slot < array.size(); ++slot) read_member(band, slot, array[slot]);
    return band;
}

}  // namespace

// Takes the full 64-bit code, so 256 is refused and not narrowed to 0, a peak.
std::optional<BandType> band_type_from_code(std::uint64_t code) noexcept {
    switch (code) {
    case 0: return BandType::Peak;
    case 3: return BandType::LowPass;
    case 4: return BandType::HighPass;
    case 5: return BandType::BandPass;
    case 6: return BandType::Notch;
    case 9: return BandType::LowShelf;
    case 10: return BandType::HighShelf;
    default: return std::nullopt;
    }
}

std::string unknown_band_type(std::uint64_t code) { return "unknown band type " + std::to_string(code); }

// A Q of 1.4142 gives asinh(0.35355) = 0.34657, times 2.88539 = 1 octave.
double q_to_bandwidth(double q) noexcept { return std::asinh(1.0 / (2.0 * q)) * kTwoOverLn2; }

double bandwidth_to_q(double bandwidth_octaves) noexcept {
    return 1.0 / (2.0 * std::sinh(bandwidth_octaves * kHalfLn2));
}

Band band_from_json(const json::Value& value) {
    if (value.is_object()) return band_from_object(value);
    if (value.is_array()) return band_from_array(value);
    throw json::Error("invalid type: " + std::string(json::kind_name(value)) + ", expected a band object or array");
}

json::Value band_to_json(const Band& band) {
    json::Value out = json::Value::object();
    out["type"] = code(band.type);
    out["bypass"] = band.bypass;
    out["frequency"] = band.frequency;
    out["gain"] = band.gain;
    out["bandwidth"] = band.bandwidth;
    if (band.q) out["q"] = *band.q;
    // An empty list is written as [], so that reading it back still means no channel and not every
    // channel.
    if (band.channels) {
        json::Value channels = json::Value::array();
        for (std::size_t c : *band.channels) channels.push_back(static_cast<std::uint64_t>(c));
        out["channels"] = std::move(channels);
    }
    return out;
}

}  // namespace korvel::eq
