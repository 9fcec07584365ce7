// The store's usage snapshot: the current sound set-up as one analytics event.
#include "app/store/eq_store.h"

#include <algorithm>
#include <cmath>

namespace korvel::app {

namespace {

// The add-on stages whose use is counted; the equaliser and the built-in stages are not.
const std::set<std::string> addOnPlugins = {"crossfeed", "widener",  "convolver", "loudness", "limiter",
                                            "tone",      "dac-sync", "context-eq", "per-device"};

bool flat(const Preset& preset) {
    // Only a preamp of exactly 0 passes; NaN counts as not flat.
    if (!(preset.global == 0)) return false;
    return std::all_of(preset.bands.begin(), preset.bands.end(), [](const Band& b) {
        if (b.bypass) return true;
        const auto type = static_cast<FilterType>(b.type);
        // Pass and notch filters shape the sound even at gain 0, so a peak band at 0 dB is flat
        // and a notch at 0 dB isn't. Bypassed bands are ignored above.
        return b.gain == 0 && type != FilterType::lowPass && type != FilterType::highPass && type != FilterType::notch;
    });
}

}  // namespace

std::optional<AnalyticsEvent> EQStore::eqState() {
    if (connection.peek().state != Connection::State::connected) return std::nullopt;
    const auto& list = presets.peek();
    auto byID = [&](const std::string& id) -> std::optional<Preset> {
        for (const Preset& p : list)
            if (p.id == id) return p;
        return std::nullopt;
    };
    std::optional<Preset> playing;
    if (overlay.peek()) playing = byID(overlay.peek()->preset);
    // The overlay's preset comes first; the draft stands in when there is no overlay or its preset
    // isn't listed.
    if (!playing) playing = draft.peek();
    std::optional<Preset> correction;
    if (output.peek() && output.peek()->correction) correction = byID(*output.peek()->correction);
    // A switched-off equaliser is flat whatever is chosen. Otherwise both layers must be: a flat
    // preset over a correction with a 3 dB peak band isn't flat.
    const bool isFlat =
        !enabled.peek() || ((!playing || flat(*playing)) && (!correction || flat(*correction)));
    Kind kind = Kind::parametric;
    if (playing)
        kind = playing->kind;
    else if (drag.dragHold.peek() && drag.dragHold.peek()->preset)
        kind = drag.dragHold.peek()->preset->kind;
    const std::string transport = output.peek() && sound.transportName ? sound.transportName(output.peek()->uid) : "other";
    std::vector<std::string> on;
    if (listedPlugins.peek())
        for (const std::string& id : *listedPlugins.peek()) {
            if (!addOnPlugins.contains(id)) continue;
            // A listed stage with no hosted entry, or with no bypass value, counts as on.
            bool bypassed = false;
            for (const PluginInfo& p : hostedPlugins.peek())
                if (p.id == id) bypassed = p.bypass.value_or(false);
            if (!bypassed) on.push_back(id);
        }
    // Sorted so that the same set of stages gives the same event whatever order they are listed
    // in.
    std::sort(on.begin(), on.end());
    return events::eqState(enabled.peek(), isFlat, kind == Kind::graphic ? "graphic" : "parametric",
                           transport, on);
}

}  // namespace korvel::app
