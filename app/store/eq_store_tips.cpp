// The store's tips: the state a tip's rule reads, the tip each surface shows now (the line
// under the graph, the sound cards, onboarding), and the reports of tips coming on and
// going off screen, which count them in the ledger once per window opening.
#include "app/store/eq_store.h"
#include "app/store/curves.h"
#include "app/store/sound_cards.h"
#include "app/store/store_rules.h"
#include "app/store/tips/tip_ledger.h"
#include "app/store/tips/tips.h"

namespace korvel::app {

std::vector<std::string> EQStore::bassSources() {
    std::optional<std::vector<std::vector<double>>> eq;
    if (const auto& preset = draft.peek(); preset && !Tips::isCorrection(*preset, output.peek()))
        eq = Curves::preset(*preset, status.peek().sampleRate.value_or(48000), advanced.peek().matched).channels;
    std::optional<std::vector<double>> tone, loudness;
    for (const PluginCurve& curve : pluginCurves()) {
        if (curve.id == "tone" && stageRuns("tone", true)) tone = curve.db;
        if (curve.id == "loudness" && stageRuns("loudness", true)) loudness = curve.db;
    }
    return Tips::bassSources(eq, tone, loudness);
}

TipState EQStore::tipState(std::optional<Preset> preset, bool sound) {
    TipState s;
    if (!preset) preset = drag.dragHold.get() && drag.dragHold.get()->preset ? drag.dragHold.get()->preset : draft.get();
    if (!preset) {
        preset.emplace();
        preset->autoPreamp = true;
    }
    s.preset = std::move(*preset);
    if (const auto band = selectedBand.get()) s.selected = *band;
    const auto& out = output.get();
    s.correction = Tips::isCorrection(s.preset, out);
    s.limiterCatching = readouts.limiterCatching();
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
    s.correctionEdited = out && correctionEditedOn.get() == out->uid && out->correction == s.preset.id;
    s.raisedAfterPreset = volumes.raisedAfterPreset.get();
    const auto toggle = gainMovingToggle();
    s.fullVolumeOffered = toggle && !toggle->ineligible && !toggle->on;
    if (const auto& gain = volumes.engineGain.get()) {
        s.appliedCut = gain->cutDb;
        s.levelGap = gain->gapDb;
    }
    s.crossfeedOn = stageRuns("crossfeed", false);
    s.widenerOn = stageRuns("widener", false);
    for (const char* id : {"crossfeed", "widener", "tone", "loudness", "dac-sync"})
        if (stageRuns(id, true)) s.playing.insert(id);
    if (sound) s.bassSources = bassSources();
    s.turnedOn = turnedOnNow.get();
    const DeviceStatus& device = status.get();
    if (device.availableRates && !device.availableRates->empty()) s.rateSwitchable = device.dac;
    const auto& plugins = this->plugins.get();
    if (plugins && plugins->dacSync) {
        const DacSyncSettings& dac = *plugins->dacSync;
        const DacSyncMode mode = dac.mode.value_or(DacSyncMode::match);
        s.rateFollowsTrack = mode == DacSyncMode::match;
        if (s.rateFollowsTrack && dac.apps)
            if (const auto& playing = nowPlaying.get(); playing && playing->app)
                if (auto at = dac.apps->find(*playing->app); at != dac.apps->end()) s.rateFollowsTrack = at->second;
    }
    return s;
}

ShownTip EQStore::presented(ShownTip tip, TipSurface surface) {
    tip.surface = std::move(surface);
    const auto& open = openings.get();
    auto at = open.find(tip.surface.window());
    tip.opening = at == open.end() ? std::nullopt : std::optional<std::int64_t>(at->second);
    return tip;
}

std::optional<ShownTip> EQStore::lineTip(TipSurface surface) {
    const auto held = drag.dragHold.get();
    std::optional<Preset> preset = held && held->preset ? held->preset : draft.get();
    if (!preset) return std::nullopt;
    TipState state = tipState(std::move(preset), false);
    state.fullEditor = surface.kind == TipSurface::Kind::editor;
    const TipLedger ledger(defaults, clock());
    auto picked = TipLedger::pick(Tips::fired(state, Tip::Place::line), &ledger, keeping());
    if (!picked || (picked->band && surface.kind != TipSurface::Kind::glance)) return std::nullopt;
    return presented(std::move(*picked), std::move(surface));
}

std::map<std::string, ShownTip> EQStore::cardTips() {
    const TipState state = tipState(std::nullopt, true);
    std::vector<TipState> states;
    if (const auto& plugins = this->plugins.get())
        for (const auto& [group, cards] : soundCardGroups())
            for (SoundCard card : cards)
                if (cardHasSettings(card, *plugins)) {
                    states.push_back(state);
                    states.back().card = cardID(card);
                }
    const TipLedger ledger(defaults, clock());
    std::map<std::string, ShownTip> tips = Tips::cards(states, &ledger, keeping());
    for (auto& [card, tip] : tips) tip = presented(std::move(tip), TipSurface{TipSurface::Kind::card, card});
    return tips;
}

std::optional<ShownTip> EQStore::tipChoice(const TipSurface& surface) {
    switch (surface.kind) {
    case TipSurface::Kind::card: {
        auto tips = cardTips();
        auto at = tips.find(surface.card);
        return at == tips.end() ? std::nullopt : std::optional<ShownTip>(at->second);
    }
    case TipSurface::Kind::onboarding: {
        const TipLedger ledger(defaults, clock());
        auto picked = TipLedger::pick(Tips::fired(tipState(std::nullopt, false), Tip::Place::onboarding), &ledger,
                                      keeping());
        if (!picked) return std::nullopt;
        return presented(std::move(*picked), surface);
    }
    default: return lineTip(surface);
    }
}

std::vector<Advice> EQStore::advice(const TipSurface& surface) {
    const auto held = drag.dragHold.get();
    std::optional<Preset> preset = held && held->preset ? held->preset : draft.get();
    if (!preset) return {};
    std::vector<Advice> out;
    if (const auto line = lineTip(surface)) {
        const Tip* tip = Tips::find(line->tip);
        const bool warns = tip && tip->place == Tip::Place::line && !tip->maxShows && tip->id != "EDT-01";
        out.push_back({std::nullopt, line->text, line->why, warns});
    }
    for (Advice& a : Advisor::review(tipState(std::move(preset), false)))
        if (a.band) out.push_back(std::move(a));
    return out;
}

void EQStore::tipShown(const ShownTip& tip) {
    const auto& open = openings.peek();
    auto window = open.find(tip.surface.window());
    if (!tip.opening || window == open.end() || window->second != *tip.opening) return;
    if (tipChoice(tip.surface) != tip) return;  // a stale report
    auto placed = tipsOnScreen.find(tip.surface);
    const std::int64_t reports =
        placed != tipsOnScreen.end() && placed->second == tip ? tipReports[tip.surface] + 1 : 1;
    tipsOnScreen[tip.surface] = tip;
    tipReports[tip.surface] = reports;
    if (tipsSeen.insert(std::to_string(*tip.opening) + "|" + tip.tip).second)
        analytics->capture(events::tipShown(tip.tip));
    const Tip* catalogued = Tips::find(tip.tip);
    if (!catalogued || (!catalogued->maxShows && catalogued->scope != Tip::Scope::presetDay)) return;
    const auto& shown = tipsShown.peek();
    if (auto at = shown.find(*tip.opening); at != shown.end() && at->second.contains(tip.key)) return;
    const bool kept = keeping().contains(tip.key);
    tipsShown.modify([&](std::map<std::int64_t, std::set<std::string>>& s) { s[*tip.opening].insert(tip.key); });
    if (!kept) TipLedger(defaults, clock()).shown(tip.key, catalogued->maxShows.has_value());
}

void EQStore::tipHidden(const ShownTip& tip) {
    if (tip.surface.kind == TipSurface::Kind::onboarding && tip.opening) {
        const auto& open = openings.peek();
        auto at = open.find(TipWindow::onboarding);
        if (at != open.end() && at->second == *tip.opening) {
            closed(TipWindow::onboarding);
            return;
        }
    }
    auto placed = tipsOnScreen.find(tip.surface);
    if (placed == tipsOnScreen.end() || placed->second != tip) return;
    auto count = tipReports.find(tip.surface);
    const std::int64_t left = (count == tipReports.end() ? 1 : count->second) - 1;
    if (left > 0) {
        tipReports[tip.surface] = left;
        return;
    }
    tipReports.erase(tip.surface);
    tipsOnScreen.erase(placed);
}

}  // namespace korvel::app
