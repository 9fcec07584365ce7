#pragma once
// What the plugins were told about the output, and what one plugin answered when it
// was introduced to it: the hand-over applies those answers only while the output and
// the volume are still the ones it was told about.

#include <cstdint>
#include <optional>
#include <vector>

#include "eq-macos/supervisor/status.h"
#include "zov/plugins/fanout.h"
#include "zov/store/settings_records.h"

namespace zov {

// The engine status, the volume state and the output-change counter, copied at one
// moment. Equal snapshots mean nothing the plugins hear of changed in between.
struct ToldState {
    korvel::engine::Status status;
    std::optional<VolumeState> volume;
    std::uint64_t generation = 0;

    friend bool operator==(const ToldState&, const ToldState&) = default;
};

// One plugin's introduction: the snapshot it was told and the actions it answered
// (through the bypass filter).
struct Introduction {
    ToldState told;
    std::vector<TellAction> actions;
};

}  // namespace zov
