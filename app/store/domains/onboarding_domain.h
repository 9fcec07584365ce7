#pragma once
// `OnboardingDomain`: the store's side of the first-run flow, its `SoundSetup`: the
// current output and the kind the user says it is, the headphone search and install, the
// choice of a starter preset, what plays, the starting tip and the capture check's
// readings. A kind given before the engine reported its output is kept, the newest one,
// and saved with the first output that comes, so a quick pick on the kind page is not lost
// while korveld is still starting. Main thread only.

#include <functional>
#include <optional>
#include <string>

#include "app/runtime/observed.h"
#include "app/store/peak_levels.h"
#include "app/store/sources/onboarding_source.h"
#include "app/store/store_shared.h"
#include "app/wire/device_status.h"

namespace korvel::app {

class PresetChoices;
class PresetsDomain;
class SoundDomain;
class WindowsDomain;

class OnboardingDomain final : public SoundSetup {
public:
    // What the domain reads of the rest of the store.
    struct Around {
        // The daemon's search of measured headphone models, and the install of one's
        // correction (the window closing after it).
        std::function<Task<std::vector<Headphone>>(std::string)> search;
        std::function<Task<std::optional<Preset>>(Headphone)> install;
        // The output's live levels, and the device status the daemon reports.
        std::function<PeakLevels()> levels;
        const Observed<DeviceStatus>& status;
    };
    OnboardingDomain(StoreShared& shared, PresetsDomain& presets, PresetChoices& choices, SoundDomain& sound,
                     WindowsDomain& windows, Around around);
    OnboardingDomain(const OnboardingDomain&) = delete;
    OnboardingDomain& operator=(const OnboardingDomain&) = delete;

    // The kind kept until the engine reports an output; none when nothing waits.
    const std::optional<OutputKind>& kindWaiting() const { return kindWaiting_; }

    std::optional<OutputProfile> output() override;
    void setKind(OutputKind kind) override;
    Task<std::vector<Headphone>> search(std::string query) override;
    Task<bool> install(Headphone headphone) override;
    void select(std::string id) override;
    std::vector<Preset> presets() override;
    std::optional<Preset> selected() override;
    std::int64_t chosen() override;
    std::optional<ShownTip> startingPoint() override;
    void drawn(const ShownTip& tip, bool on) override;
    CaptureCheck::LevelStream levels() override;
    bool tapFailed() override;

private:
    // An output came (or went): a kept kind is saved with it.
    void outputChanged();

    StoreShared& shared_;
    PresetsDomain& presets_;
    PresetChoices& choices_;
    SoundDomain& sound_;
    WindowsDomain& windows_;
    Around around_;
    std::optional<OutputKind> kindWaiting_;
    Observation outputWatch_;
    bool watching_ = false;
};

}  // namespace korvel::app
