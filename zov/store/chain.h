#pragma once
// The chain handed to the engine, and the level-matched view that plays while the
// equaliser is off. Values: nothing in them refers back into the store.
// Any thread but the audio thread.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "eq-core/equalizer.h"
#include "eq-core/preset.h"
#include "korvel-host/headroom.h"

namespace zov {

// The equaliser's preset and options; absent when nothing is equalised.
using EqPair = std::pair<korvel::eq::Preset, korvel::eq::Options>;

struct Chain {
    std::optional<EqPair> eq;
    korvel_host::headroom::Plan plan;
};

// A stored view of the full chain for level-matched bypass: the flat preset at the
// loudness-matching level, the plan made for it, and the full chain's trim.
struct Bypass {
    korvel::eq::Preset preset;  // no bands; global = the level in dB
    korvel_host::headroom::Plan plan;
    double trim_db = 0.0;  // the full chain's trim: the make-up gain that plays

    // The chain that plays with the limiter's state now: `wanted` whether it joins,
    // `extra_db` its extra loudness.
    Chain play(bool wanted, double extra_db) const;
};

// What the store says plays on an output: the preset part and an optional correction
// (its preset id and preset).
struct Parts {
    korvel::eq::Preset preset;
    std::optional<std::pair<std::string, korvel::eq::Preset>> correction;
};

// Parts without the correction's id, with the base preset's automatic-preamp flag.
struct Sound {
    korvel::eq::Preset preset;
    std::optional<korvel::eq::Preset> correction;
    bool auto_preamp = false;
};

// The joined preset, its plan and each stage's revision when it was planned.
struct PlannedChain {
    korvel::eq::Preset joined;
    korvel_host::headroom::Plan plan;
    std::vector<std::optional<korvel::eq::Revision>> planned;
};

// The empty pair: no bands, no stages, output gain `trim_db`.
EqPair empty_pair(double trim_db);

}  // namespace zov
