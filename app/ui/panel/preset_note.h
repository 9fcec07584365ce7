#pragma once
// `PresetNote`: what the panel says about the preset in view: its name, its trimmed
// description, and its tip while the tip applies (the equaliser on, the preset not a
// correction, every phrase of the tip found among the preset's bands: a band of the
// phrase's type within a third of an octave of its frequency, the closest winning). From
// it come the plain lines of the preset bar's info hint and the tip cut into words and
// band references. A plain value; any thread.

#include <optional>
#include <string>
#include <vector>

#include "app/wire/output_profile.h"
#include "app/wire/preset.h"

namespace korvel::app {

struct PresetNote {
    struct Named {
        int band = 0;
        std::string words;
        bool replaces = false;
        bool operator==(const Named&) const = default;
    };
    // A run of the tip's words, or (with `band`) a reference to a band by its index.
    struct Segment {
        std::string words;
        std::optional<int> band;
        static Segment text(std::string words) { return {std::move(words), std::nullopt}; }
        static Segment reference(int band) { return {{}, band}; }
        bool operator==(const Segment&) const = default;
    };

    std::string name;
    std::optional<std::string> about, tip;
    std::vector<Named> named;
    bool operator==(const PresetNote&) const = default;

    // None when there is nothing to say.
    static std::optional<PresetNote> of(const Preset& preset, bool correction, bool enabled);
    // Whether the preset is the output's correction, or was made as one.
    static bool isCorrection(const Preset& preset, const std::optional<OutputProfile>& output);

    std::vector<std::string> lines() const;
    std::vector<Segment> segments() const;
};

}  // namespace korvel::app
