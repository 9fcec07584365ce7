// The store's side of Sweep Tune: the sound stages that colour the test tone, and the
// AutoEq correction playing as the taste that may become the output's correction.
#include <algorithm>

#include "app/client/app_message.h"
#include "app/store/eq_store.h"

namespace korvel::app {

// Returns the stages that are switched on and not gated by the current output, in the order of the
// table below. It reads with `get`, so an observing caller follows changes to the plugins and the
// output.
std::vector<SweepTuneStage> EQStore::sweepTuneStages() {
    const std::optional<Plugins> on = plugins.get();
    const std::optional<OutputProfile> out = output.get();
    std::vector<SweepTuneStage> stages;
    if (!on) return stages;
    // Missing settings and a missing `enabled` value both count as off.
    auto enabled = [](const auto& settings) { return settings && settings->enabled.value_or(false); };
    const std::pair<const char*, bool> candidates[] = {
        {"crossfeed", on->crossfeed && on->crossfeed->level && *on->crossfeed->level != Crossfeed::off},
        {"loudness", enabled(on->loudness)},
        {"widener", enabled(on->widener)},
        {"convolver", enabled(on->convolver)},
        {"tone", enabled(on->tone)}};
    // Paired with `candidates` by position, not by id, so both tables need the same order and
    // length. At i = 2, for example, the widener takes "Speaker widener".
    static const std::pair<const char*, const char*> titles[] = {{"crossfeed", "Crossfeed"},
                                                                 {"loudness", "Loudness compensation"},
                                                                 {"widener", "Speaker widener"},
                                                                 {"convolver", "Impulse response"},
                                                                 {"tone", "Tone"}};
    for (std::size_t i = 0; i < std::size(candidates); ++i) {
        const auto& [id, isOn] = candidates[i];
        if (!isOn) continue;
        // A stage the output gates is left out even when its own setting is on.
        if (out && std::find(out->gated.begin(), out->gated.end(), id) != out->gated.end()) continue;
        stages.push_back({id, localized(titles[i].second)});
    }
    return stages;
}

// Offers the draft only while the output has no correction yet, so an existing one is never put up
// for replacement.
std::optional<Preset> EQStore::sweepTuneMigration() {
    const std::optional<OutputProfile> out = output.get();
    const std::optional<Preset> playing = draft.get();
    if (!out || out->correction || !playing || !playing->description) return std::nullopt;
    // The origin is recognised by the exact, case-sensitive start of the description; a preset
    // whose description was reworded isn't offered.
    if (!playing->description->starts_with("AutoEq correction for ")) return std::nullopt;
    return playing;
}

// Takes the ids that `sweepTuneStages` returns, so a stage added there needs a branch here too. An
// unknown id changes nothing.
void EQStore::turnOffSweepTuneStage(const std::string& stage) {
    // Each stage is turned off in its own settings, which keep everything else.
    if (stage == "crossfeed") setCrossfeed(Crossfeed::off);
    else if (stage == "loudness") setToggle(&Plugins::loudness, "loudness", AnalyticsSetting::loudness, false);
    else if (stage == "widener") setWidener([](WidenerSettings& widener) { widener.enabled = false; });
    else if (stage == "convolver") setConvolver([](ConvolverSettings& convolver) { convolver.enabled = false; });
    else if (stage == "tone") setTone([](ToneSettings& tone) { tone.enabled = false; });
}

}  // namespace korvel::app
