// The store's graph view: reads through the observed members, so that a graph bound to them
// redraws on change; commands through the store's operations.
#include "app/store/store_graph_view.h"

#include <algorithm>
#include <chrono>

#include "app/store/domains/band_solo.h"
#include "app/store/domains/compare_hold.h"
#include "app/store/domains/editing_domain.h"
#include "app/store/domains/levels_domain.h"
#include "app/store/domains/measurements_domain.h"
#include "app/store/domains/plugins_domain.h"
#include "app/store/domains/preset_following.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/domains/sound_domain.h"
#include "app/store/domains/tip_reads.h"
#include "app/store/domains/windows_domain.h"
#include "app/store/drag_hold.h"
#include "app/store/enabled_switch.h"
#include "app/store/tips/advisor.h"

namespace korvel::app {

std::optional<Preset> StoreGraphView::draft() { return d_.presets.draft().get(); }

// A held drag puts its own preset on screen, and without one the draft is shown. The hold is read
// first in either case, so an observer hears of a hold starting or ending. The result is a copy
// and outlives the hold it came from.
std::optional<Preset> StoreGraphView::inView() {
    const auto& hold = reads_.drag.dragHold.get();
    return hold ? hold->preset : d_.presets.draft().get();
}

std::optional<Band> StoreGraphView::shownBand(int band) {
    // Read for the observers: the hold and its readout, or while there is no hold the draft
    // it answers from (a held drag's steps change the draft, not what is shown).
    if (const auto& hold = reads_.drag.dragHold.get()) {
        // The value is dropped; the read only registers the observer. With band 2 held,
        // shownBand(2) follows the readout while shownBand(3) doesn't, so a moving readout
        // concerns the held band alone.
        if (hold->band == band) reads_.drag.dragReadout.get();
    } else {
        d_.presets.draft().get();
    }
    // The drag holder gives the answer whether or not there is a hold; without the reads above, a
    // graph bound to this band would miss its changes.
    return reads_.drag.shownBand(band);
}

std::optional<Preset> StoreGraphView::comparing() { return d_.compare.comparing().get(); }
// Until the daemon's status names a rate, 48000 Hz stands in, so a curve can be computed before
// there is an output.
double StoreGraphView::sampleRate() { return reads_.status.get().sampleRate.value_or(48000.0); }
bool StoreGraphView::matched() { return d_.sound.advanced().get().matched; }
bool StoreGraphView::enabled() { return reads_.enabled.get(); }
GraphView::GraphColours StoreGraphView::graphColours() { return d_.windows.graphColours().get(); }
std::optional<int> StoreGraphView::selectedBand() { return d_.editing.selectedBand().get(); }
std::optional<int> StoreGraphView::soloBand() { return d_.solo.soloBand().get(); }
std::vector<int> StoreGraphView::bandOrder() { return d_.editing.bandOrder(); }
std::vector<PluginCurve> StoreGraphView::pluginCurves() { return d_.sound.pluginCurves(); }
std::int64_t StoreGraphView::switchCount() { return d_.presets.switchCount().get(); }
std::int64_t StoreGraphView::sessionStarts() { return d_.editing.sessionStarts(); }
std::optional<Preset> StoreGraphView::previousDraft() { return d_.presets.previousDraft().get(); }
std::int64_t StoreGraphView::followCount() { return d_.following.followCount().get(); }
std::optional<Preset> StoreGraphView::followedFrom() { return d_.following.followedFrom().get(); }
std::vector<double> StoreGraphView::spectrumBins() { return d_.levels.spectrum().bins().get(); }
void StoreGraphView::spectrumDrew(const std::vector<double>& bins, double at) { d_.levels.spectrum().drew(bins, at); }
void StoreGraphView::spectrumViewShown(bool shown) { d_.levels.spectrum().viewShown(shown); }
std::optional<ResponsePreview> StoreGraphView::sweepPreview() { return d_.sound.sweepPreview().get(); }

// Empty in two cases that a caller can't tell apart: no plugin settings yet, or settings that hold
// no tone.
std::optional<ToneSettings> StoreGraphView::tone() {
    const auto& settings = d_.plugins.plugins().get();
    return settings ? settings->tone : std::nullopt;
}

bool StoreGraphView::toneBypassed() { return !d_.plugins.pluginEnabled("tone"); }
bool StoreGraphView::toneKnows(ToneSettings::Field field) { return d_.sound.toneKnows(field); }

// The session's reads are observed through its change count.
bool StoreGraphView::sweepTuneActive() {
    // watch() is called before active() and whatever it answers, so a graph that finds no session
    // is still told when one starts. The other session reads here keep the same order.
    SweepTuneView& session = d_.measurements.sweepTune();
    session.watch();
    return session.active();
}

std::vector<SweepTuneBell> StoreGraphView::sweepBells() {
    SweepTuneView& session = d_.measurements.sweepTune();
    session.watch();
    const auto& state = session.state();
    // The order of the tests matters: the draft is looked at only once active() has held. Without
    // an active session or a draft the list is empty, which draws as no bells.
    return session.active() && state->draft ? state->draft->bells : std::vector<SweepTuneBell>{};
}

bool StoreGraphView::sweepTuneDelegated() {
    SweepTuneView& session = d_.measurements.sweepTune();
    session.watch();
    return session.delegated();
}

std::optional<double> StoreGraphView::sweepTopHz() {
    SweepTuneView& session = d_.measurements.sweepTune();
    session.watch();
    const auto& state = session.state();
    // Empty both when there is no state and when the state sets no upper frequency.
    return state ? state->maxHz : std::nullopt;
}

std::optional<ClipShown> StoreGraphView::clipping() {
    const auto& report = d_.sound.clipping().get();
    // Gives nothing while the panel is closed, before the first report, or when the report isn't
    // active; a report that leaves active out counts as not active. The report is read above this
    // test, so it is observed even with the panel closed.
    if (!d_.windows.panelOpen().get() || !report || !report->active.value_or(false)) return std::nullopt;
    // The age of the report in seconds at the moment of the call. A report stamped at 10.0 s and
    // read at 12.5 s gives 2.5. If the clock was set back to 9.8 s the difference is -0.2, which
    // the max below turns into 0. The passing of time notifies nobody, so the age is fresh only
    // when asked for again.
    const std::chrono::duration<double> since = shared_.now() - d_.sound.clippingAt().get();
    return ClipShown{report->region, report->holdMs, std::max(0.0, since.count())};
}

std::optional<std::pair<std::string, std::string>> StoreGraphView::bandWarning(int band) {
    // The preset on screen (the held drag's, else the draft), as the tips read it.
    return Advisor::tip(band, d_.tips.tipState(std::nullopt, false));
}

// Follows the same choice as inView(), so the unsaved mark belongs to the preset on screen: during
// a hold it is the hold's own flag, not the draft's.
bool StoreGraphView::unsavedInView() {
    const auto& hold = reads_.drag.dragHold.get();
    return hold ? hold->hasChanges : d_.editing.hasChanges();
}

// True when a drag still has an owner though the button is up, as when the release never reached
// the graph. Without an owner it is false and the pointer isn't asked.
bool StoreGraphView::dragLetGo() { return reads_.drag.dragOwner != nullptr && !reads_.pointerHeld(); }

void StoreGraphView::selectBand(std::optional<int> band) {
    // peek() rather than get(), because a command must not make its caller an observer of the
    // selection. Selecting the band already selected does nothing, so repeated calls don't run the
    // domain's selection again.
    if (d_.editing.selectedBand().peek() != band) d_.editing.selectBand(band);
}

void StoreGraphView::selectListedBand(int step) { d_.editing.selectListedBand(step); }
void StoreGraphView::unsolo() { d_.solo.unsolo(); }

bool StoreGraphView::edit(bool grouped, const std::function<void(Preset&)>& change) {
    return d_.editing.edit(grouped, change);
}

void StoreGraphView::addBand(double frequency, double gain) { d_.editing.addBand(frequency, gain); }
void StoreGraphView::holdForDrag(int band, const void* owner) { reads_.drag.holdForDrag(band, owner); }

bool StoreGraphView::dragEdit(const std::optional<EditTarget>& target, const void* owner,
                              const std::function<void(Preset&)>& change) {
    // The target and the owner go to the editing domain, which decides whether the change applies;
    // its answer is returned as it is. The third argument is fixed, so a drag's caller can't vary
    // it.
    return d_.editing.edit(target, owner, true, change);
}

bool StoreGraphView::dragLive(const void* owner, bool lettingGo) { return reads_.drag.dragLive(owner, lettingGo); }
void StoreGraphView::dragFrame() { reads_.drag.dragFrame(); }
void StoreGraphView::endDrag() { reads_.drag.endDrag(); }

// The observed switch is read-only here, so the change goes through the switch's own operation and
// enabled() follows the field.
void StoreGraphView::setEnabled(bool on) { reads_.enabledSwitch.set(on); }
void StoreGraphView::holdSpectrum(bool on) { d_.levels.spectrum().holdEditor(on); }

void StoreGraphView::setTone(const ToneSettings& tone) {
    // The whole value replaces the settings, so a caller changing one field must start from the
    // current tone() or the other fields are overwritten too.
    d_.sound.setTone([&tone](ToneSettings& settings) { settings = tone; });
}

void StoreGraphView::editSweepBell(std::int64_t bell, double gain, double frequency) {
    SweepTuneView& session = d_.measurements.sweepTune();
    session.marker().editBell(bell, gain, frequency);
}

void StoreGraphView::holdOrder(std::optional<std::vector<int>> order) {
    // An empty order is passed on as well, so the domain sees both a list and its absence.
    d_.editing.holdOrder(std::move(order));
}

void StoreGraphView::toggleSolo(int band) { d_.solo.toggleSolo(band); }
void StoreGraphView::removeBand(int band) { d_.editing.removeBand(band); }

}  // namespace korvel::app
