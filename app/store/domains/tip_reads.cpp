// What the tips read of the other domains.
#include "app/store/domains/tip_reads.h"

#include "app/store/curves.h"
#include "app/store/domains/correction_links.h"
#include "app/store/domains/editing_domain.h"
#include "app/store/domains/playback_domain.h"
#include "app/store/domains/plugins_domain.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/domains/sound_domain.h"
#include "app/store/domains/volume_domain.h"
#include "app/store/sound_cards.h"
#include "app/store/store_rules.h"
#include "app/store/tips/tips.h"

namespace korvel::app {

TipReads::TipReads(PresetsDomain& presets, EditingDomain& editing, SoundDomain& sound, PluginsDomain& plugins,
                   VolumeDomain& volumes, PlaybackDomain& playback, Around around)
    : presets_(presets),
      editing_(editing),
      sound_(sound),
      plugins_(plugins),
      volumes_(volumes),
      playback_(playback),
      around_(std::move(around)) {}

// Reads the draft, output, status and advanced settings with `peek`, where `tipState` uses `get`.
// Each source stays none unless it applies, and `Tips::bassSources` decides from the three.
std::vector<std::string> TipReads::bassSources() {
    std::optional<std::vector<std::vector<double>>> eq;
    // A draft that is the output's own correction adds no EQ curve. The 48000 Hz fallback matches
    // the one in `tipState`, so curve and state assume the same rate.
    if (const auto& preset = presets_.draft().peek(); preset && !Tips::isCorrection(*preset, sound_.output().peek()))
        eq = Curves::preset(*preset, around_.status.peek().sampleRate.value_or(48000), around_.advanced.peek().matched)
                 .channels;
    std::optional<std::vector<double>> tone, loudness;
    // A curve counts only while its stage runs; should an id come twice, the later curve wins.
    for (const PluginCurve& curve : around_.pluginCurves()) {
        if (curve.id == "tone" && plugins_.stageRuns("tone", true)) tone = curve.db;
        if (curve.id == "loudness" && plugins_.stageRuns("loudness", true)) loudness = curve.db;
    }
    return Tips::bassSources(eq, tone, loudness);
}

// Fields whose source is missing keep the defaults of `TipState`. `sound` adds the bass sources,
// which are worked out from the draft even when `preset` or a drag supplies another preset.
TipState TipReads::tipState(std::optional<Preset> preset, bool sound) {
    TipState s;
    auto& dragHold = around_.drag.dragHold;
    // A preset passed in wins, then the one held by a drag, then the draft.
    if (!preset) preset = dragHold.get() && dragHold.get()->preset ? dragHold.get()->preset : presets_.draft().get();
    if (!preset) {
        preset.emplace();
        preset->autoPreamp = true;
    }
    // `preset` is moved from here, so everything below must read `s.preset`.
    s.preset = std::move(*preset);
    if (const auto band = editing_.selectedBand().get()) s.selected = *band;
    const auto& out = sound_.output().get();
    s.correction = Tips::isCorrection(s.preset, out);
    s.limiterCatching = around_.limiterCatching();
    s.sampleRate = around_.status.get().sampleRate.value_or(48000);
    s.matched = around_.advanced.get().matched;
    s.enabled = around_.enabled.get();
    if (out) {
        s.output = out->uid;
        s.outputKind = out->kind;
    }
    s.levelMatch = around_.advanced.get().levelMatch;
    s.comparing = around_.compared();
    s.limiterBusy = around_.limiterBusy();
    // True only when the edit was made on this very output and the preset shown is the correction
    // assigned to it.
    s.correctionEdited = out && around_.corrections.editedOn().get() == out->uid && out->correction == s.preset.id;
    s.raisedAfterPreset = volumes_.raisedAfterPreset().get();
    const auto toggle = sound_.gainMovingToggle();
    s.fullVolumeOffered = toggle && !toggle->ineligible && !toggle->on;
    if (const auto& gain = volumes_.engineGain().get()) {
        s.appliedCut = gain->cutDb;
        s.levelGap = gain->gapDb;
    }
    // Asked with false here and with true for `playing` below, so neither answer can stand in for
    // the other.
    s.crossfeedOn = plugins_.stageRuns("crossfeed", false);
    s.widenerOn = plugins_.stageRuns("widener", false);
    for (const char* id : {"crossfeed", "widener", "tone", "loudness", "dac-sync"})
        if (plugins_.stageRuns(id, true)) s.playing.insert(id);
    if (sound) s.bassSources = bassSources();
    s.turnedOn = plugins_.turnedOnNow().get();
    const DeviceStatus& device = around_.status.get();
    if (device.availableRates && !device.availableRates->empty()) s.rateSwitchable = device.dac;
    const auto& plugins = plugins_.plugins().get();
    if (plugins && plugins->dacSync) {
        const DacSyncSettings& dac = *plugins->dacSync;
        // An unset mode counts as `match`.
        const DacSyncMode mode = dac.mode.value_or(DacSyncMode::match);
        s.rateFollowsTrack = mode == DacSyncMode::match;
        // The playing app's own entry overrides the mode, but only under `match`: an entry of
        // false gives false, an app without an entry stays true, and in another mode even an entry
        // of true leaves it false.
        if (s.rateFollowsTrack && dac.apps)
            if (const auto& playing = playback_.nowPlaying().get(); playing && playing->app)
                if (auto at = dac.apps->find(*playing->app); at != dac.apps->end()) s.rateFollowsTrack = at->second;
    }
    return s;
}

// The same choice `tipState` makes without an argument, except that none is returned when there is
// neither a held preset nor a draft.
std::optional<Preset> TipReads::presetInView() {
    const auto held = around_.drag.dragHold.get();
    return held && held->preset ? held->preset : presets_.draft().get();
}

std::vector<std::string> TipReads::cardsWithSettings() {
    std::vector<std::string> ids;
    // Until the plugins are known the list is empty; after that the ids follow the order of
    // `soundCardGroups`.
    if (const auto& plugins = plugins_.plugins().get())
        for (const auto& [group, cards] : soundCardGroups())
            for (SoundCard card : cards)
                if (cardHasSettings(card, *plugins)) ids.push_back(cardID(card));
    return ids;
}

}  // namespace korvel::app
