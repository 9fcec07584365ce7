#pragma once
// One press of a keyboard volume key as the next state of a software volume: steps of a
// sixteenth of the range (a sixty-fourth when fine) on a grid from the bottom of the range,
// levels rounded to hundredths of a dB; down at the bottom mutes, any other press unmutes,
// the mute key only flips the mute. Pure.

#include "app/wire/volume.h"

namespace korvel::app {

enum class VolumeKey { up, down, mute };

Volume pressVolumeStep(VolumeKey key, bool fine, const Volume& volume);

}  // namespace korvel::app
