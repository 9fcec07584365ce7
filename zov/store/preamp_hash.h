#pragma once
// What a user preset's automatic preamp was resolved from, kept with it in "zov.json" as
// "auto_preamp_hash": the SHA-256 digest, in lowercase hex, of its kind, its bands, its
// global gain and the design and rate it was resolved for. A load whose own digest of
// the preset is the same takes the global as the file holds it; any other (no key, a
// file edited by hand, another design) resolves it again.

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "zov/presets/named_preset.h"

namespace zov {

inline constexpr std::string_view kPreampHashKey = "auto_preamp_hash";

// The rate the hashes were made for, in the file beside "presets" when it is not the
// rate a store is resolved for without an output (`kPreampSampleRateHz`): a start takes
// the file's preamps at the rate the output last had, so that a machine whose output
// runs at 44.1 kHz resolves nothing again when it starts.
inline constexpr std::string_view kPreampRateKey = "auto_preamp_rate_hz";

// The rate a file's "auto_preamp_rate_hz" names, when it is a sample rate; none for
// any other value.
std::optional<double> preamp_rate_from(const korvel::json::Value& value);

std::string preamp_hash(const NamedPreset& preset, bool matched, double sample_rate_hz);

}  // namespace zov
