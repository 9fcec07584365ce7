/*
 * Turns each starter sound into its localized name, its short description and its preset ids, and
 * tests whether a preset leaves the sound as it is. The test goes by the preset's values, not by
 * its id.
 */
#include "app/store/onboarding/starter_sound.h"

#include "app/client/app_message.h"

namespace korvel::app {

std::string starterName(StarterSound sound) {
    switch (sound) {
        case StarterSound::flat: return localized("Flat");
        case StarterSound::warm: return localized("Warm");
        case StarterSound::bassBoost: return localized("Bass Boost");
        case StarterSound::vocalClarity: return localized("Vocal Clarity");
        case StarterSound::rock: return localized("Rock");
    }
    // Reached only by a value outside the enumeration.
    return {};
}

std::string starterLine(StarterSound sound) {
    switch (sound) {
        case StarterSound::flat: return localized("No change. Start clean.");
        case StarterSound::warm: return localized("Fuller, softer on top.");
        case StarterSound::bassBoost: return localized("More low end.");
        case StarterSound::vocalClarity: return localized("Voices forward.");
        case StarterSound::rock: return localized("More punch and bite.");
    }
    return {};
}

std::vector<std::string> starterIds(StarterSound sound) {
    switch (sound) {
        case StarterSound::flat: return {"flat", "graphic-flat"};
        case StarterSound::warm: return {"parametric-warm"};
        case StarterSound::bassBoost: return {"parametric-bass-boost"};
        case StarterSound::vocalClarity: return {"parametric-vocal-clarity"};
        case StarterSound::rock: return {"parametric-rock"};
    }
    return {};
}

bool changesNothing(const Preset& preset) {
    // A global that is not a number is not 0.
    if (!(preset.global == 0)) return false;
    for (const Band& band : preset.bands) {
        // Skipped before shape and gain are read, so a bypassed band with a gain of 6 does not
        // count.
        if (band.bypass) continue;
        const FilterType shape = band.filter();
        // These shapes cut even at zero gain, so they are tested before it: an active notch with
        // gain 0 gives false.
        if (shape == FilterType::lowPass || shape == FilterType::highPass || shape == FilterType::notch) return false;
        if (band.gain != 0) return false;
    }
    // Also the result for an empty band list when the global is 0.
    return true;
}

}  // namespace korvel::app
