#pragma once
// What a user preset's automatic preamp was resolved from, kept with it in "zov.json" as
// "auto_preamp_hash": the SHA-256 digest, in lowercase hex, of its kind, its bands, its
// global gain and the design and rate it was resolved for. A load whose own digest of
// the preset is the same takes the global as the file holds it; any other (no key, a
// file edited by hand, another design) resolves it again.

#include <string>
#include <string_view>

#include "zov/presets/named_preset.h"

namespace zov {

inline constexpr std::string_view kPreampHashKey = "auto_preamp_hash";

std::string preamp_hash(const NamedPreset& preset, bool matched, double sample_rate_hz);

}  // namespace zov
