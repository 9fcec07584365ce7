#pragma once
// `AppVolumesView`: what the panel's app volumes read of the store and the commands they
// send: the per-app list as shown and an app's level, mute and reset. The store's apps
// domain implements it; the panel holds it through `HeldView` and asks `live()` first, since
// the store goes before the panel. Reads are observed (see `PresetsSource`). Main thread
// only.

#include <optional>
#include <string>

#include "app/wire/apps.h"

namespace korvel::app {

class AppVolumesView {
public:
    // The apps and their levels as shown (none: not read yet).
    virtual std::optional<Apps> appVolumes() = 0;
    // At or below -60 dB also mutes; any higher level unmutes.
    virtual void setAppLevel(const std::string& app, double db) = 0;
    virtual void setAppMute(const std::string& app, bool mute) = 0;
    virtual void resetApp(const std::string& app) = 0;

protected:
    ~AppVolumesView() = default;
};

}  // namespace korvel::app
