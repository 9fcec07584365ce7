#pragma once
// What a tip's rule may look at: the state the store gathers for one preset and one place,
// the response of that preset (its realised bands, curves and where boosts stack up), and
// one sample of the limiter's activity.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/wire/output_profile.h"
#include "app/wire/preset.h"

namespace korvel::app {

struct TipState {
    Preset preset;                     // the edited preset, or the one being dragged
    std::optional<std::int64_t> selected;
    bool correction = false;           // the preset corrects the current output
    bool limiterCatching = false;      // the limiter limits at this moment
    bool fullEditor = false;           // for the editor window rather than the panel
    double sampleRate = 48000;
    bool matched = false;
    bool enabled = true;
    std::optional<std::string> output;
    std::optional<OutputKind> outputKind;
    bool levelMatch = false;
    bool comparing = false;
    bool limiterBusy = false;
    bool correctionEdited = false;
    bool raisedAfterPreset = false;
    bool fullVolumeOffered = false;
    std::optional<double> appliedCut;  // dB
    std::optional<double> levelGap;    // dB
    std::optional<std::string> card;   // only for the card place
    bool crossfeedOn = false;
    bool widenerOn = false;
    std::set<std::string> playing;     // plugins whose stage runs now
    std::vector<std::string> bassSources;
    std::set<std::string> turnedOn;
    std::optional<bool> rateSwitchable;
    bool rateFollowsTrack = false;
};

struct TipResponse {
    std::vector<Band> realized;
    std::vector<std::vector<double>> bands;     // each band's own curve
    std::vector<std::vector<double>> channels;  // per channel, without the preamp
    std::vector<std::vector<std::size_t>> stacks;  // per channel: points where boosts add up

    // The response of the state's preset at its rate and design.
    static TipResponse of(const TipState& state);
    // The channel curves' highest value, 0 when there are none.
    double highest() const;
};


}  // namespace korvel::app
