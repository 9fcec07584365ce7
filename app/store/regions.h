#pragma once
// The named frequency regions, Sub to Air, that the graph labels and the tips speak of.

#include <string>
#include <vector>

namespace korvel::app {

struct Region {
    std::string name;
    double low = 0, high = 0;  // Hz

    static const std::vector<Region>& all();
    // The last region starting at or below `hz` (Sub below 20 Hz).
    static const Region& containing(double hz);
};

}  // namespace korvel::app
