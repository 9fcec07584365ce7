#pragma once
// The on-screen volume display: shows the volume for a moment after a volume key changed
// it. Behind a small interface so that the application delegate and its tests do not care
// how. Main thread only.

#include <memory>

#include "app/wire/volume.h"

namespace korvel::app {

class VolumeHUD {
public:
    virtual ~VolumeHUD() = default;
    virtual void show(const Volume& volume) = 0;
    // A small frameless window at the bottom of the screen.
    static std::unique_ptr<VolumeHUD> make();
};

}  // namespace korvel::app
