// What the tips (`WindowsDomain`) read of the store: the state a tip's rule reads, the
// preset in view and the sound cards with settings.
#include "app/store/eq_store.h"
#include "app/store/curves.h"
#include "app/store/sound_cards.h"
#include "app/store/store_rules.h"
#include "app/store/tips/tips.h"

namespace korvel::app {

// Only curves that are in force are handed on: the tone and loudness curves count only while their
// stages run, and whatever is left out stays none.
std::vector<std::string> EQStore::bassSources() {
    std::optional<std::vector<std::vector<double>>> eq;
    // A correction preset is left out, so its bass is not named as a source. With no sample rate
    // in the status the curve is computed at 48000.
    if (const auto& preset = draft.peek(); preset && !Tips::isCorrection(*preset, output.peek()))
        eq = Curves::preset(*preset, status.peek().sampleRate.value_or(48000), advanced.peek().matched).channels;
    std::optional<std::vector<double>> tone, loudness;
    for (const PluginCurve& curve : pluginCurves()) {
        if (curve.id == "tone" && pluginChain.stageRuns("tone", true)) tone = curve.db;
        if (curve.id == "loudness" && pluginChain.stageRuns("loudness", true)) loudness = curve.db;
    }
    return Tips::bassSources(eq, tone, loudness);
}

// The preset passed in wins, then the one held by a drag, then the draft. The order matters
// because a drag's preset can be ahead of the draft.
TipState EQStore::tipState(std::optional<Preset> preset, bool sound) {
    TipState s;
    if (!preset) preset = drag.dragHold.get() && drag.dragHold.get()->preset ? drag.dragHold.get()->preset : draft.get();
    if (!preset) {
        // With no preset anywhere, a default one with autoPreamp on stands in, so the lines below
        // can read s.preset without testing for none.
        preset.emplace();
        preset->autoPreamp = true;
    }
    // The local preset is moved from here; everything after this must use s.preset.
    s.preset = std::move(*preset);
    if (const auto band = selectedBand.get()) s.selected = *band;
    const auto& out = output.get();
    s.correction = Tips::isCorrection(s.preset, out);
    s.limiterCatching = meters.readouts.limiterCatching();
    s.sampleRate = status.get().sampleRate.value_or(48000);
    s.matched = advanced.get().matched;
    s.enabled = enabled.get();
    if (out) {
        s.output = out->uid;
        s.outputKind = out->kind;
    }
    s.levelMatch = advanced.get().levelMatch;
    s.comparing = eqCompared.get();
    s.limiterBusy = limiterBusy();
    // All three must hold: there is an output, the edit was noted on that same output, and the
    // preset in view is its correction.
    s.correctionEdited = out && correctionEditedOn.get() == out->uid && out->correction == s.preset.id;
    s.raisedAfterPreset = volumes.raisedAfterPreset.get();
    const auto toggle = gainMovingToggle();
    s.fullVolumeOffered = toggle && !toggle->ineligible && !toggle->on;
    if (const auto& gain = volumes.engineGain.get()) {
        s.appliedCut = gain->cutDb;
        s.levelGap = gain->gapDb;
    }
    s.crossfeedOn = pluginChain.stageRuns("crossfeed", false);
    s.widenerOn = pluginChain.stageRuns("widener", false);
    for (const char* id : {"crossfeed", "widener", "tone", "loudness", "dac-sync"})
        if (pluginChain.stageRuns(id, true)) s.playing.insert(id);
    // The curves are computed only on request; otherwise the field keeps its default.
    if (sound) s.bassSources = bassSources();
    s.turnedOn = pluginChain.turnedOnNow.get();
    const DeviceStatus& device = status.get();
    // An empty list of rates counts like a missing one and leaves rateSwitchable at its default.
    if (device.availableRates && !device.availableRates->empty()) s.rateSwitchable = device.dac;
    const auto& plugins = this->plugins.get();
    if (plugins && plugins->dacSync) {
        const DacSyncSettings& dac = *plugins->dacSync;
        const DacSyncMode mode = dac.mode.value_or(DacSyncMode::match);
        s.rateFollowsTrack = mode == DacSyncMode::match;
        // The playing app's own entry overrides the result only in match mode. With match and an
        // entry of false the result is false; in another mode an entry of true changes nothing.
        if (s.rateFollowsTrack && dac.apps)
            if (const auto& playing = nowPlaying.get(); playing && playing->app)
                if (auto at = dac.apps->find(*playing->app); at != dac.apps->end()) s.rateFollowsTrack = at->second;
    }
    return s;
}

// Unlike tipState(), this returns none when neither a drag nor the draft has a preset.
std::optional<Preset> EQStore::presetInView() {
    const auto held = drag.dragHold.get();
    return held && held->preset ? held->preset : draft.get();
}

// The ids keep the order of soundCardGroups(); without plugin settings the list is empty.
std::vector<std::string> EQStore::cardsWithSettings() {
    std::vector<std::string> ids;
    if (const auto& plugins = this->plugins.get())
        for (const auto& [group, cards] : soundCardGroups())
            for (SoundCard card : cards)
                if (cardHasSettings(card, *plugins)) ids.push_back(cardID(card));
    return ids;
}

}  // namespace korvel::app
