#pragma once
// One piece of advice about the preset in view: about one of its bands (by index) or about
// the whole preset, with a sentence, an optional explanation and whether it warns.

#include <optional>
#include <string>

namespace korvel::app {

struct Advice {
    std::optional<int> band;
    std::string message;
    std::string detail;
    bool warns = false;
    bool operator==(const Advice&) const = default;
};

}  // namespace korvel::app
