#pragma once
// Ten peaking bands an octave apart, alternately +3 and -3 dB: the chain the cost bench
// plays through korveld and through filter-chain, and the tests that play it too.

#include <iterator>

#include "base/json.h"

namespace korvel::testing {

struct TenBand {
    double hz, db;
};
inline constexpr TenBand kTenBands[] = {{31, 3},    {62, -3},  {125, 3},  {250, -3}, {500, 3},
                                        {1000, -3}, {2000, 3}, {4000, -3}, {8000, 3}, {16000, -3}};
inline constexpr double kTenBandsQ = 1.41;

// korveld's state file with the ten bands selected, and the limiter on as a new user has
// it (the cost bench) or off (`limiter` false).
inline json::Value ten_bands_store(bool limiter = true) {
    json::Value bands = json::Value::array();
    for (const TenBand& b : kTenBands)
        bands.push_back({{"type", 0}, {"bypass", false}, {"frequency", b.hz}, {"gain", b.db}, {"bandwidth", 1.0},
                         {"q", kTenBandsQ}});
    return {{"enabled", true},
            {"selected", "ten"},
            {"advanced", {{"matched", false}, {"level_match", false}, {"volume", "auto"}}},
            {"plugins", {{"limiter", {{"enabled", limiter}, {"extra_loudness_db", 0.0}}}}},
            {"presets", json::Value::array({{{"id", "ten"}, {"name", "Ten"}, {"auto_preamp", false}, {"global", 0.0},
                                             {"bands", bands}}})}};
}

}  // namespace korvel::testing
