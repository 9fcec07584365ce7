#pragma once
// The Sweep Tune preview of one output: what plays there while the user tunes by ear.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "eq-core/band.h"
#include "eq-core/preset.h"

namespace zov::sweep_tune {

struct Preview {
    std::string uid;  // the output it plays on
    std::vector<korvel::eq::Band> baseline;
    double baseline_global_db = 0.0;
    std::vector<korvel::eq::Band> drafted;
    // The output correction the draft builds on: its preset id and bands.
    std::optional<std::pair<std::string, std::vector<korvel::eq::Band>>> builds_on;
    // The session that made it and the draft revision its bands come from; whether the
    // session is a Sound check's.
    std::uint64_t session = 0;
    std::uint64_t draft_revision = 0;
    bool sound_check = false;

    // The correction's bands (none without one) followed by the drafted bands, 0 dB.
    korvel::eq::Preset correction() const {
        korvel::eq::Preset out;
        if (builds_on) out.bands = builds_on->second;
        out.bands.insert(out.bands.end(), drafted.begin(), drafted.end());
        return out;
    }
};

}  // namespace zov::sweep_tune
