/*
 * Gives built-in presets their automatic preamp by the cheapest road that knows it: the table at
 * 48 kHz, then a per-process cache filled at the first request for a rate and design, then
 * resolve_preamp itself. Presets without the automatic preamp keep their gain.
 */
#include "zov/store/builtin_preamps.h"

#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "zov/presets/builtins.h"

namespace zov {

namespace {

// The preamps `NamedPreset::resolve_preamp` gives each built-in preset at 48 kHz, with
// the plain design and with the magnitude-matched one. A test works every entry out
// again and prints the table as it should read when a built-in preset or the design
// changes.
struct Tabled {
    const char* id;
    double plain_db;
    double matched_db;
};
constexpr Tabled kAt48k[] = {
    {"graphic-flat", 0.0, 0.0},
    {"graphic-normal", -1.5, -1.5},
    {"graphic-bass-boost", -4.5, -4.5},
    {"graphic-treble-boost", -4.1, -4.1},
    {"graphic-vocal-boost", -3.6, -3.6},
    {"graphic-podcast", -3.9, -3.9},
    {"graphic-acoustic", -2.0, -2.0},
    {"graphic-classical", -1.9, -2.0},
    {"graphic-jazz", -2.2, -2.2},
    {"graphic-pop", -1.9, -1.9},
    {"graphic-k-pop", -2.3, -2.3},
    {"graphic-rock", -2.6, -2.6},
    {"graphic-heavy-metal", -2.8, -2.8},
    {"graphic-country", -2.0, -2.1},
    {"graphic-hip-hop", -3.1, -3.1},
    {"graphic-rnb", -2.7, -2.7},
    {"graphic-reggae", -3.5, -3.5},
    {"graphic-dance", -3.2, -3.2},
    {"graphic-edm", -3.3, -3.3},
    {"graphic-deep-house", -3.7, -3.7},
    {"graphic-dream", -5.3, -5.3},
    {"parametric-bass-boost", -5.0, -5.0},
    {"parametric-warm", -2.5, -2.5},
    {"parametric-bright", -3.0, -3.0},
    {"parametric-air", -3.0, -2.8},
    {"parametric-vocal-clarity", -3.0, -3.0},
    {"parametric-speech", -3.0, -3.0},
    {"parametric-de-mud", 0.0, 0.0},
    {"parametric-less-harsh", 0.0, 0.0},
    {"parametric-late-night", -4.0, -4.0},
    {"parametric-rock", -2.9, -2.9},
    {"parametric-electronic", -4.5, -4.5},
    {"parametric-hip-hop", -4.5, -4.5},
    {"parametric-acoustic", -2.1, -2.0},
    {"parametric-jazz-classical", -1.5, -1.5},
};

constexpr double kTableRateHz = 48000.0;

// Preamps worked out at other rates: (matched, rate) to built-in id to preamp.
std::mutex computed_lock;
std::map<std::pair<bool, double>, std::map<std::string, double, std::less<>>> COMPUTED;  // guarded by computed_lock

// The reference is used after the lock is released. That holds because a map's nodes stay in place
// when others are added, and an entry is filled under the lock and then neither changed nor
// erased; code that clears or edits entries would break it.
const std::map<std::string, double, std::less<>>& computed(bool matched, double sample_rate_hz) {
    std::lock_guard guard(computed_lock);
    // Rates are few: the outputs' own.
    auto [it, added] = COMPUTED.try_emplace({matched, sample_rate_hz});
    if (added) {
        for (NamedPreset& preset : presets::builtins()) {
            if (!preset.auto_preamp) continue;
            preset.resolve_preamp(matched, sample_rate_hz);
            it->second.emplace(preset.id, preset.preset.global);
        }
    }
    return it->second;
}

}  // namespace

std::optional<double> tabled_builtin_preamp(std::string_view id, bool matched) {
    for (const Tabled& row : kAt48k)
        if (id == row.id) return matched ? row.matched_db : row.plain_db;
    return std::nullopt;
}

void resolve_builtin_preamps(PresetList::Items& builtins, bool matched, double sample_rate_hz) {
    // A NaN key would break the ordering the cache's map relies on. Such a rate, like zero, a
    // negative or an infinite one, goes to resolve_preamp and leaves no entry.
    const bool keepable = std::isfinite(sample_rate_hz) && sample_rate_hz > 0.0;
    for (NamedPreset& preset : builtins) {
        if (!preset.auto_preamp) continue;
        std::optional<double> known;
        // The table holds for exactly 48000 Hz: graphic-classical gets -1.9 there, or -2.0 when
        // matched. At 44100 Hz the first such preset fills the cache for the whole set and later
        // ones look theirs up.
        if (preset.builtin && sample_rate_hz == kTableRateHz) known = tabled_builtin_preamp(preset.id, matched);
        // Also reached at 48 kHz by a built-in whose id the table lacks.
        if (!known && preset.builtin && keepable) {
            const auto& at_rate = computed(matched, sample_rate_hz);
            if (auto it = at_rate.find(preset.id); it != at_rate.end()) known = it->second;
        }
        if (known)
            preset.preset.global = *known;
        else
            preset.resolve_preamp(matched, sample_rate_hz);
    }
}

}  // namespace zov
