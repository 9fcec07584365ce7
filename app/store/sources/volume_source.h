#pragma once
// `VolumeView`: what the windows that show the output's volume (the panel's volume row and
// pages, the settings' outputs and general tabs) read of the store and the commands they
// send: the volume as shown, whether the panel shows its row, and the slider, mute, cap and
// volume keys. The store's volume domain implements it; a window holds it through
// `HeldView` and asks `live()` first, since the store goes before the windows. Reads are
// observed (see `PresetsSource`). Main thread only.

#include <optional>

#include "app/store/volume_steps.h"
#include "app/wire/volume.h"

namespace korvel::app {

class VolumeView {
public:
    // The output's volume as shown: the daemon's, with local changes laid over it (none:
    // not read).
    virtual std::optional<Volume> shownVolume() = 0;
    // Whether the panel shows the volume row.
    virtual bool volumeRowShown() = 0;
    // The slider: capped, and unmuting.
    virtual void setVolume(double db) = 0;
    // None leaves that part as it is.
    virtual void changeVolume(std::optional<double> db, std::optional<bool> mute) = 0;
    // None removes the cap.
    virtual void setVolumeLimit(std::optional<double> db) = 0;
    // A keyboard volume key (only for korvel's own volume).
    virtual void pressVolumeKey(VolumeKey key, bool fine) = 0;

protected:
    ~VolumeView() = default;
};

}  // namespace korvel::app
