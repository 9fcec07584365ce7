/*
 * Serves a fixed table of adjoining frequency bands and finds a frequency's band by scanning it.
 */
#include "app/store/regions.h"

namespace korvel::app {

const std::vector<Region>& Region::all() {
    static const std::vector<Region> regions = {{"Sub", 20, 60},          {"Bass", 60, 200},      {"Low Mids", 200, 500},
                                                {"Mids", 500, 2000},      {"Presence", 2000, 5000}, {"Highs", 5000, 10000},
                                                {"Air", 10000, 20000}};
    return regions;
}

const Region& Region::containing(double hz) {
    const auto& regions = all();
    const Region* found = &regions.front();
    // Starts ascend, so the last match wins: 200 gives Low Mids, not Bass, and 25000 stays in Air.
    for (const Region& r : regions)
        if (r.low <= hz) found = &r;
    return *found;
}

}  // namespace korvel::app
