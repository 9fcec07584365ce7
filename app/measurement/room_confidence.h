#pragma once
// How far a room result can be trusted: a score from 0 to 100 with the reasons behind
// it, and whether a verification run was taken into account.

#include <optional>
#include <string>
#include <vector>

#include "app/measurement/room_run.h"

namespace korvel::app {

struct RoomConfidence {
    int score = 0;
    std::vector<std::string> reasons;
    bool verified = false;

    RoomConfidence() = default;
    RoomConfidence(const RoomRun& baseline, const std::optional<RoomRun>& verification, bool calibrated);
    bool operator==(const RoomConfidence&) const = default;
};

}  // namespace korvel::app
