/*
 * Checks a preset against its limits and carries it between memory and JSON. Reading settles only
 * shape: `preset_from_members` insists on both members and on an array of bands but leaves ranges
 * alone, so a loaded preset still has to pass `validate`. A break comes back as an
 * `InvalidPreset`, which `text` turns into the message users see. Both writers share one path, so
 * a preset standing alone and one inside a record have the same form.
 */
#include "eq-core/preset.h"

#include <algorithm>
#include <cmath>

#include "base/json.h"
#include "base/number_text.h"

namespace korvel::eq {
namespace {

// Written so that NaN fails: the comparison is false for NaN.
bool within(double value, double low, double high) noexcept { return value >= low && value <= high; }

// `count` stays 0 here, which matters because the defaulted equality compares every field, unused
// ones included.
InvalidPreset band_fault(InvalidPreset::Kind kind, std::size_t band, double value) noexcept {
    InvalidPreset fault;
    fault.kind = kind;
    fault.band = band;
    fault.value = value;
    return fault;
}

std::string braced(const char* name, std::size_t band, const std::string& value) {
    return std::string(name) + " { band: " + std::to_string(band) + ", value: " + value + " }";
}

}  // namespace

std::string InvalidPreset::text() const {
    switch (kind) {
    case Kind::TooManyBands: return "TooManyBands(" + std::to_string(count) + ")";
    case Kind::Global: return "Global(" + float_text(value) + ")";
    case Kind::Frequency: return braced("Frequency", band, float_text(value));
    case Kind::Gain: return braced("Gain", band, float_text(value));
    case Kind::Bandwidth: return braced("Bandwidth", band, float_text(value));
    case Kind::Q: return braced("Q", band, float_text(value));
    // The channel index lives in `count`, though it is printed under the label `value`.
    case Kind::Channel: return braced("Channel", band, std::to_string(count));
    }
    return {};
}

std::optional<InvalidPreset> Preset::validate(std::size_t channel_count) const noexcept {
    using Kind = InvalidPreset::Kind;
    // Exactly 100 bands pass. Checking this first also bounds the loop below.
    if (bands.size() > kMaxBands) {
        InvalidPreset fault;
        fault.kind = Kind::TooManyBands;
        fault.count = bands.size();
        return fault;
    }
    if (!within(global, -kMaxGlobalDb, kMaxGlobalDb)) {
        InvalidPreset fault;
        fault.kind = Kind::Global;
        fault.value = global;
        return fault;
    }
    for (std::size_t i = 0; i < bands.size(); ++i) {
        const Band& b = bands[i];
        if (!within(b.frequency, kMinFrequencyHz, kMaxFrequencyHz)) return band_fault(Kind::Frequency, i, b.frequency);
        if (!within(b.gain, -kMaxGainDb, kMaxGainDb)) return band_fault(Kind::Gain, i, b.gain);
        // Comes before the bandwidth check because a bandwidth may be derived from q: a NaN q put
        // through `bounded_bandwidth` gives a NaN bandwidth too, and the fault named should be the
        // q.
        if (b.q && !within(*b.q, kMinQ, kMaxQ)) return band_fault(Kind::Q, i, *b.q);
        if (!within(b.bandwidth, kMinBandwidthOctaves, kMaxBandwidthOctaves))
            return band_fault(Kind::Bandwidth, i, b.bandwidth);
        // With a `channel_count` of 2, channels 0 and 1 pass and 2 is reported. Empty lists and
        // repeated channels pass.
        if (b.channels) {
            for (std::size_t c : *b.channels) {
                if (c >= channel_count) {
                    InvalidPreset fault;
                    fault.kind = Kind::Channel;
                    fault.band = i;
                    fault.count = c;
                    return fault;
                }
            }
        }
    }
    return std::nullopt;
}

Preset preset_from_members(const json::Value& object) {
    json::expect_object(object, "a preset object");
    Preset preset;
    // Null until the member is met, so these double as the record of what was seen.
    const json::Value* global = nullptr;
    const json::Value* bands = nullptr;
    // Members in the order the object holds them, so that the first bad member is the
    // one reported; missing members are named after all were read.
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.key() == "global") {
            global = &it.value();
            preset.global = json::to_f64(*global, "global");
        } else if (it.key() == "bands") {
            bands = &it.value();
            if (!bands->is_array())
                throw json::Error("invalid type: " + std::string(json::kind_name(*bands)) +
                                  ", expected a sequence for `bands`");
            preset.bands.reserve(bands->size());
            for (const auto& band : *bands) preset.bands.push_back(band_from_json(band));
        }
    }
    if (global == nullptr) throw json::Error("missing field `global`");
    if (bands == nullptr) throw json::Error("missing field `bands`");
    return preset;
}

// `std::clamp` only compares, and both comparisons are false for NaN, which therefore comes
// through unchanged.
double bounded_bandwidth(double q) noexcept {
    return std::clamp(q_to_bandwidth(q), kMinBandwidthOctaves, kMaxBandwidthOctaves);
}

json::Value preset_to_json(const Preset& preset) {
    json::Value out = json::Value::object();
    write_preset_members(preset, out);
    return out;
}

void write_preset_members(const Preset& preset, json::Value& record) {
    record["global"] = preset.global;
    // Made an array at once so that a preset without bands writes an empty list, which
    // `preset_from_members` accepts.
    json::Value bands = json::Value::array();
    for (const Band& band : preset.bands) bands.push_back(band_to_json(band));
    record["bands"] = std::move(bands);
}

}  // namespace korvel::eq
