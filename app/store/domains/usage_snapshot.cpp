// The store's usage snapshot: the current sound set-up as one analytics event.
#include "app/store/domains/usage_snapshot.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "app/store/domains/plugins_domain.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/domains/sound_domain.h"

namespace korvel::app {

namespace {

// The add-on stages whose use is counted; the equaliser and the built-in stages are not.
const std::set<std::string> addOnPlugins = {"crossfeed", "widener",  "convolver", "loudness", "limiter",
                                            "tone",      "dac-sync", "context-eq", "per-device"};

// True when the preset leaves the sound as it is: no global gain, and no active band that shapes
// anything. A low-pass, high-pass or notch band filters even at 0 gain, so it makes the preset not
// flat unless it is bypassed. With global 0 and no bands the preset is flat, since all_of holds on
// an empty list.
bool flat(const Preset& preset) {
    if (!(preset.global == 0)) return false;
    return std::all_of(preset.bands.begin(), preset.bands.end(), [](const Band& b) {
        if (b.bypass) return true;
        const auto type = static_cast<FilterType>(b.type);
        return b.gain == 0 && type != FilterType::lowPass && type != FilterType::highPass && type != FilterType::notch;
    });
}

}  // namespace

UsageSnapshot::UsageSnapshot(PresetsDomain& presets, SoundDomain& sound, PluginsDomain& plugins, Around around)
    : presets_(presets), sound_(sound), plugins_(plugins), around_(std::move(around)) {}

std::optional<AnalyticsEvent> UsageSnapshot::eqState() {
    if (!around_.connected()) return std::nullopt;
    const auto& list = presets_.presets().peek();
    auto byID = [&](const std::string& id) -> std::optional<Preset> {
        for (const Preset& p : list)
            if (p.id == id) return p;
        return std::nullopt;
    };
    const auto& output = sound_.output().peek();
    const bool enabled = around_.enabled.peek();
    std::optional<Preset> playing;
    // An overlay's preset goes before the draft. An overlay whose id is not in the list falls
    // through to the draft.
    if (presets_.overlay().peek()) playing = byID(presets_.overlay().peek()->preset);
    if (!playing) playing = presets_.draft().peek();
    std::optional<Preset> correction;
    if (output && output->correction) correction = byID(*output->correction);
    // Switched off counts as flat whatever the bands hold. Switched on, both the playing preset
    // and the output's correction must be flat, and a missing one counts as flat.
    const bool isFlat = !enabled || ((!playing || flat(*playing)) && (!correction || flat(*correction)));
    Kind kind = Kind::parametric;
    const auto& held = around_.drag.dragHold.peek();
    // The held drag decides the kind when neither overlay nor draft gave a preset.
    if (playing)
        kind = playing->kind;
    else if (held && held->preset)
        kind = held->preset->kind;
    const std::string transport =
        Analytics::transport(output && sound_.transportType ? sound_.transportType(output->uid) : std::nullopt);
    std::vector<std::string> on;
    if (const auto& listed = plugins_.listedPlugins().peek())
        for (const std::string& id : *listed) {
            if (!addOnPlugins.contains(id)) continue;
            // A listed id that no hosted plugin matches, or one without a bypass value, counts as
            // in use.
            bool bypassed = false;
            for (const PluginInfo& p : plugins_.hostedPlugins().peek())
                if (p.id == id) bypassed = p.bypass.value_or(false);
            if (!bypassed) on.push_back(id);
        }
    std::sort(on.begin(), on.end());
    return events::eqState(enabled, isFlat, kind == Kind::graphic ? "graphic" : "parametric", transport, on);
}

}  // namespace korvel::app
