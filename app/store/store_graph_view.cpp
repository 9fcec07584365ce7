// The store's graph view: reads through the observed members, so that a graph bound to them
// redraws on change; commands through the store's operations.
#include "app/store/store_graph_view.h"

#include <algorithm>
#include <chrono>

#include "app/store/eq_store.h"

namespace korvel::app {

std::optional<Preset> StoreGraphView::draft() { return store_.draft.get(); }

std::optional<Preset> StoreGraphView::inView() {
    const auto& hold = store_.drag.dragHold.get();
    return hold ? hold->preset : store_.draft.get();
}

std::optional<Band> StoreGraphView::shownBand(int band) {
    // Read for the observers: the hold and its readout, or while there is no hold the draft
    // it answers from (a held drag's steps change the draft, not what is shown).
    if (const auto& hold = store_.drag.dragHold.get()) {
        if (hold->band == band) store_.drag.dragReadout.get();
    } else {
        store_.draft.get();
    }
    return store_.drag.shownBand(band);
}

std::optional<Preset> StoreGraphView::comparing() { return store_.comparing.get(); }
double StoreGraphView::sampleRate() { return store_.status.get().sampleRate.value_or(48000.0); }
bool StoreGraphView::matched() { return store_.advanced.get().matched; }
bool StoreGraphView::enabled() { return store_.enabled.get(); }
GraphView::GraphColours StoreGraphView::graphColours() { return store_.windows.graphColours.get(); }
std::optional<int> StoreGraphView::selectedBand() { return store_.selectedBand.get(); }
std::optional<int> StoreGraphView::soloBand() { return store_.bandSolo.soloBand.get(); }
std::vector<int> StoreGraphView::bandOrder() { return store_.bandOrder(); }
std::vector<PluginCurve> StoreGraphView::pluginCurves() { return store_.pluginCurves(); }
std::int64_t StoreGraphView::switchCount() { return store_.switchCount.get(); }
std::int64_t StoreGraphView::sessionStarts() { return store_.sessionStarts; }
std::optional<Preset> StoreGraphView::previousDraft() { return store_.previousDraft.get(); }
std::int64_t StoreGraphView::followCount() { return store_.followCount.get(); }
std::optional<Preset> StoreGraphView::followedFrom() { return store_.followedFrom.get(); }
std::vector<double> StoreGraphView::spectrumBins() { return store_.spectrum().bins.get(); }
void StoreGraphView::spectrumDrew(const std::vector<double>& bins, double at) { store_.spectrum().drew(bins, at); }
void StoreGraphView::spectrumViewShown(bool shown) { store_.spectrum().viewShown(shown); }
std::optional<ResponsePreview> StoreGraphView::sweepPreview() { return store_.sweepPreview.get(); }

std::optional<ToneSettings> StoreGraphView::tone() {
    const auto& settings = store_.plugins.get();
    return settings ? settings->tone : std::nullopt;
}

bool StoreGraphView::toneBypassed() { return !store_.pluginEnabled("tone"); }
bool StoreGraphView::toneKnows(ToneSettings::Field field) { return store_.toneKnows(field); }

// The session's reads are observed through its change count.
bool StoreGraphView::sweepTuneActive() {
    store_.sweepTune().watch();
    return store_.sweepTune().active();
}

std::vector<SweepTuneBell> StoreGraphView::sweepBells() {
    SweepTuneSession& session = store_.sweepTune();
    session.watch();
    const auto& state = session.state();
    return session.active() && state->draft ? state->draft->bells : std::vector<SweepTuneBell>{};
}

bool StoreGraphView::sweepTuneDelegated() {
    store_.sweepTune().watch();
    return store_.sweepTune().delegated();
}

std::optional<double> StoreGraphView::sweepTopHz() {
    SweepTuneSession& session = store_.sweepTune();
    session.watch();
    const auto& state = session.state();
    return state ? state->maxHz : std::nullopt;
}

std::optional<ClipShown> StoreGraphView::clipping() {
    const auto& report = store_.clipping.get();
    if (!store_.windows.panelOpen.get() || !report || !report->active.value_or(false)) return std::nullopt;
    const std::chrono::duration<double> since = store_.clock() - store_.clippingAt.get();
    return ClipShown{report->region, report->holdMs, std::max(0.0, since.count())};
}

std::optional<std::pair<std::string, std::string>> StoreGraphView::bandWarning(int band) {
    // The preset on screen (the held drag's, else the draft), as the tips read it.
    return Advisor::tip(band, store_.tipState(std::nullopt, false));
}

bool StoreGraphView::unsavedInView() {
    const auto& hold = store_.drag.dragHold.get();
    return hold ? hold->hasChanges : store_.hasChanges();
}

bool StoreGraphView::dragLetGo() { return store_.drag.dragOwner != nullptr && !store_.pointerHeld(); }

void StoreGraphView::selectBand(std::optional<int> band) {
    if (store_.selectedBand.peek() != band) store_.editingDomain.selectBand(band);
}

void StoreGraphView::selectListedBand(int step) { store_.selectListedBand(step); }
void StoreGraphView::unsolo() { store_.unsolo(); }

bool StoreGraphView::edit(bool grouped, const std::function<void(Preset&)>& change) {
    return store_.edit(grouped, change);
}

void StoreGraphView::addBand(double frequency, double gain) { store_.addBand(frequency, gain); }
void StoreGraphView::holdForDrag(int band, const void* owner) { store_.drag.holdForDrag(band, owner); }

bool StoreGraphView::dragEdit(const std::optional<EditTarget>& target, const void* owner,
                              const std::function<void(Preset&)>& change) {
    return store_.edit(target, owner, true, change);
}

bool StoreGraphView::dragLive(const void* owner, bool lettingGo) { return store_.drag.dragLive(owner, lettingGo); }
void StoreGraphView::dragFrame() { store_.drag.dragFrame(); }
void StoreGraphView::endDrag() { store_.drag.endDrag(); }

void StoreGraphView::setEnabled(bool on) { store_.setEnabled(on); }
void StoreGraphView::holdSpectrum(bool on) { store_.spectrum().holdEditor(on); }

void StoreGraphView::setTone(const ToneSettings& tone) {
    store_.setTone([&tone](ToneSettings& settings) { settings = tone; });
}

void StoreGraphView::editSweepBell(std::int64_t bell, double gain, double frequency) {
    store_.sweepTune().marker().editBell(bell, gain, frequency);
}

void StoreGraphView::holdOrder(std::optional<std::vector<int>> order) {
    if (store_.heldOrder.peek() != order) store_.heldOrder.set(std::move(order));
}

void StoreGraphView::toggleSolo(int band) { store_.toggleSolo(band); }
void StoreGraphView::removeBand(int band) { store_.removeBand(band); }

}  // namespace korvel::app
