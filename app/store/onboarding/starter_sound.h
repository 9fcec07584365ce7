#pragma once
// The five starter sounds the first-run flow offers speaker listeners (and headphone
// listeners whose model is not listed): each stands for built-in presets of the daemon.

#include <array>
#include <string>
#include <vector>

#include "app/wire/preset.h"

namespace korvel::app {

enum class StarterSound { flat, warm, bassBoost, vocalClarity, rock };
inline constexpr std::array<StarterSound, 5> allStarterSounds = {StarterSound::flat, StarterSound::warm,
                                                                 StarterSound::bassBoost, StarterSound::vocalClarity,
                                                                 StarterSound::rock};

std::string starterName(StarterSound sound);
std::string starterLine(StarterSound sound);
// The preset ids it stands for, in order of preference.
std::vector<std::string> starterIds(StarterSound sound);

// The preset changes nothing: no overall gain, and every band bypassed or a zero-gain
// band whose shape needs a gain to change the sound (not a low-pass, high-pass or notch).
bool changesNothing(const Preset& preset);

}  // namespace korvel::app
