#pragma once
// One coded tip: the rule that decides whether it applies, where it may show, its texts
// (localisation keys, one "%@" at most, filled from the state) and how its showings are
// counted.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "app/store/tips/tip_state.h"

namespace korvel::app {

struct Tip {
    struct BandRule {
        std::function<bool(const TipState&, const TipResponse&, std::size_t band)> holds;
    };
    struct PresetRule {
        std::function<bool(const TipState&, const TipResponse&)> holds;
    };
    struct StateRule {
        std::function<bool(const TipState&)> holds;
    };
    using Rule = std::variant<BandRule, PresetRule, StateRule>;
    enum class Place { line, card, onboarding };
    // What one counted showing stands for, and so the tip's ledger key.
    enum class Scope { tip, output, presetDay, sources };
    enum class Fill { peak, count, sources, cut, names };

    std::string id;
    std::optional<std::int64_t> maxShows;  // none: shows whenever its rule holds
    Rule rule;
    Place place = Place::line;
    Scope scope = Scope::tip;
    bool evenOff = false;  // may fire while the equaliser is off
    std::optional<std::string> character;
    std::string line;
    std::optional<Fill> fill;
    std::string why;
    std::optional<Fill> whyFill;
    std::string help;
};

}  // namespace korvel::app
