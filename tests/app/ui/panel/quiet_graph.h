/*
 * Answers each graph call with a fixed default, so a test's subclass scripts just the reads it
 * cares about and the page gets empty optionals, empty lists, false or zero for the rest. Nothing
 * is stored: a command such as selectBand() or setEnabled() leaves the matching read as it was, so
 * a test that needs an effect overrides both sides. The one link between methods is inView(),
 * which calls draft(), so overriding draft() feeds both.
 */
#pragma once
// `QuietGraph`: a graph's view that answers nothing and does nothing, for tests that script
// what a page reads of the graph; each test overrides what its page reads. The equaliser is
// on, at 48 kHz, and the tone plugin knows every field.

#include "app/store/sources/editor_source.h"

namespace korvel::app {

struct QuietGraph : GraphView {
    std::optional<Preset> draft() override { return std::nullopt; }
    // As the store answers: the draft while no drag holds one.
    std::optional<Preset> inView() override { return draft(); }
    // Stays empty even when a test overrides draft(): the band is not looked up in the draft, so
    // script both together.
    std::optional<Band> shownBand(int) override { return std::nullopt; }
    std::optional<Preset> comparing() override { return std::nullopt; }
    double sampleRate() override { return 48000; }
    bool matched() override { return false; }
    bool enabled() override { return true; }
    GraphColours graphColours() override { return GraphColours::perBand; }
    std::optional<int> selectedBand() override { return std::nullopt; }
    std::optional<int> soloBand() override { return std::nullopt; }
    // Independent of draft() too: a scripted preset with three bands still comes with an empty
    // order here.
    std::vector<int> bandOrder() override { return {}; }
    std::vector<PluginCurve> pluginCurves() override { return {}; }
    std::int64_t switchCount() override { return 0; }
    std::int64_t sessionStarts() override { return 0; }
    std::optional<Preset> previousDraft() override { return std::nullopt; }
    std::int64_t followCount() override { return 0; }
    std::optional<Preset> followedFrom() override { return std::nullopt; }
    std::vector<double> spectrumBins() override { return {}; }
    void spectrumDrew(const std::vector<double>&, double) override {}
    void spectrumViewShown(bool) override {}
    std::optional<ResponsePreview> sweepPreview() override { return std::nullopt; }
    std::optional<ToneSettings> tone() override { return std::nullopt; }
    bool toneBypassed() override { return false; }
    bool toneKnows(ToneSettings::Field) override { return true; }
    bool sweepTuneActive() override { return false; }
    std::vector<SweepTuneBell> sweepBells() override { return {}; }
    bool sweepTuneDelegated() override { return false; }
    std::optional<double> sweepTopHz() override { return std::nullopt; }
    std::optional<ClipShown> clipping() override { return std::nullopt; }
    std::optional<std::pair<std::string, std::string>> bandWarning(int) override { return std::nullopt; }
    bool unsavedInView() override { return false; }
    bool dragLetGo() override { return false; }

    void selectBand(std::optional<int>) override {}
    void selectListedBand(int) override {}
    void unsolo() override {}
    // The change function is never run and false is returned, so a preset the test holds stays
    // untouched unless the override applies the function itself.
    bool edit(bool, const std::function<void(Preset&)>&) override { return false; }
    void addBand(double, double) override {}
    void holdForDrag(int, const void*) override {}
    bool dragEdit(const std::optional<EditTarget>&, const void*, const std::function<void(Preset&)>&) override {
        return false;
    }
    // False for whichever holder asks, even straight after holdForDrag(), since that call records
    // no holder.
    bool dragLive(const void*, bool) override { return false; }
    void dragFrame() override {}
    void endDrag() override {}
    void setEnabled(bool) override {}
    void holdSpectrum(bool) override {}
    void setTone(const ToneSettings&) override {}
    void editSweepBell(std::int64_t, double, double) override {}
    void holdOrder(std::optional<std::vector<int>>) override {}
    void toggleSolo(int) override {}
    void removeBand(int) override {}
};

}  // namespace korvel::app
