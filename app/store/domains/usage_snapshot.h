#pragma once
// `UsageSnapshot`: the current sound set-up as one analytics event (whether the equaliser
// is on and flat, the kind of preset that plays, the output's transport, the add-on stages
// in use), sent once a day. Main thread only.

#include <functional>
#include <optional>

#include "app/runtime/observed.h"
#include "app/store/drag_hold.h"
#include "app/usage/analytics.h"

namespace korvel::app {

class PluginsDomain;
class PresetsDomain;
class SoundDomain;

class UsageSnapshot {
public:
    // What it reads that stays in the store.
    struct Around {
        const Observed<bool>& enabled;
        DragHolder& drag;
        // Whether the daemon is followed now.
        std::function<bool()> connected;
    };

    UsageSnapshot(PresetsDomain& presets, SoundDomain& sound, PluginsDomain& plugins, Around around);
    UsageSnapshot(const UsageSnapshot&) = delete;
    UsageSnapshot& operator=(const UsageSnapshot&) = delete;

    // The analytics snapshot of the sound set-up; none while not connected.
    std::optional<AnalyticsEvent> eqState();

private:
    PresetsDomain& presets_;
    SoundDomain& sound_;
    PluginsDomain& plugins_;
    Around around_;
};

}  // namespace korvel::app
