#pragma once
// The on-screen volume display: shows the volume for a moment after a volume key changed
// it. Behind a small interface so that the application delegate and its tests do not care
// how. And the volume keys as the application's windows receive them: captured while the
// output's volume is the application's own, Shift+Alt with a key being the fine step.
// Main thread only.

#include <memory>

#include "app/wire/volume.h"

namespace korvel::app {

class VolumeKeys;
// The store's volume keys over the keys pressed while one of the application's windows
// has the focus.
std::unique_ptr<VolumeKeys> windowVolumeKeys();

class VolumeHUD {
public:
    virtual ~VolumeHUD() = default;
    virtual void show(const Volume& volume) = 0;
    // A small frameless window at the bottom of the screen.
    static std::unique_ptr<VolumeHUD> make();
};

}  // namespace korvel::app
