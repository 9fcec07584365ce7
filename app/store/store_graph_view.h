#pragma once
// `StoreGraphView`: the store's side of `GraphView`: the draft, the drag and the band
// selection as the store keeps them, the output's and the plugins' reads a graph draws
// with, Sweep Tune's bells, and the store's operations on them. Owned by the store;
// windows hold it through `HeldView`. Main thread only.

#include <functional>

#include "app/runtime/observed.h"
#include "app/store/sources/editor_source.h"
#include "app/store/store_shared.h"
#include "app/wire/device_status.h"

namespace korvel::app {

class BandSolo;
class CompareHold;
class DragHolder;
class EditingDomain;
class EnabledSwitch;
class LevelsDomain;
class MeasurementsDomain;
class PluginsDomain;
class PresetsDomain;
class SoundDomain;
class TipReads;
class WindowsDomain;

class PresetFollowing;

class StoreGraphView final : public GraphView {
public:
    // The domains the graph reads and commands.
    struct Domains {
        PresetsDomain& presets;
        EditingDomain& editing;
        CompareHold& compare;
        BandSolo& solo;
        SoundDomain& sound;
        PluginsDomain& plugins;
        WindowsDomain& windows;
        LevelsDomain& levels;
        MeasurementsDomain& measurements;
        TipReads& tips;
        const PresetFollowing& following;
    };
    // The store's own members the graph reads: the switch and the daemon's device status,
    // the drag hold, and whether the pointer's button is down.
    struct Reads {
        const Observed<bool>& enabled;
        const Observed<DeviceStatus>& status;
        EnabledSwitch& enabledSwitch;
        DragHolder& drag;
        const std::function<bool()>& pointerHeld;
    };
    StoreGraphView(StoreShared& shared, Domains domains, Reads reads) : shared_(shared), d_(domains), reads_(reads) {}
    StoreGraphView(const StoreGraphView&) = delete;
    StoreGraphView& operator=(const StoreGraphView&) = delete;

    std::optional<Preset> draft() override;
    std::optional<Preset> inView() override;
    std::optional<Band> shownBand(int band) override;
    std::optional<Preset> comparing() override;
    double sampleRate() override;
    bool matched() override;
    bool enabled() override;
    GraphColours graphColours() override;
    std::optional<int> selectedBand() override;
    std::optional<int> soloBand() override;
    std::vector<int> bandOrder() override;
    std::vector<PluginCurve> pluginCurves() override;
    std::int64_t switchCount() override;
    std::int64_t sessionStarts() override;
    std::optional<Preset> previousDraft() override;
    std::int64_t followCount() override;
    std::optional<Preset> followedFrom() override;
    std::vector<double> spectrumBins() override;
    void spectrumDrew(const std::vector<double>& bins, double at) override;
    void spectrumViewShown(bool shown) override;
    std::optional<ResponsePreview> sweepPreview() override;
    std::optional<ToneSettings> tone() override;
    bool toneBypassed() override;
    bool toneKnows(ToneSettings::Field field) override;
    bool sweepTuneActive() override;
    std::vector<SweepTuneBell> sweepBells() override;
    bool sweepTuneDelegated() override;
    std::optional<double> sweepTopHz() override;
    std::optional<ClipShown> clipping() override;
    std::optional<std::pair<std::string, std::string>> bandWarning(int band) override;
    bool unsavedInView() override;
    bool dragLetGo() override;

    void selectBand(std::optional<int> band) override;
    void selectListedBand(int step) override;
    void unsolo() override;
    bool edit(bool grouped, const std::function<void(Preset&)>& change) override;
    void addBand(double frequency, double gain) override;
    void holdForDrag(int band, const void* owner) override;
    bool dragEdit(const std::optional<EditTarget>& target, const void* owner,
                  const std::function<void(Preset&)>& change) override;
    bool dragLive(const void* owner, bool lettingGo) override;
    void dragFrame() override;
    void endDrag() override;
    void setEnabled(bool on) override;
    void holdSpectrum(bool on) override;
    void setTone(const ToneSettings& tone) override;
    void editSweepBell(std::int64_t bell, double gain, double frequency) override;
    void holdOrder(std::optional<std::vector<int>> order) override;
    void toggleSolo(int band) override;
    void removeBand(int band) override;

private:
    StoreShared& shared_;
    Domains d_;
    Reads reads_;
};

}  // namespace korvel::app
