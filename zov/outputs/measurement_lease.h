#pragma once
// The output a room measurement plays on and until when its lease runs. The measurement
// code holds it; POST /outputs/{uid} reads and ends it.

#include <chrono>
#include <string>

namespace zov {

struct MeasurementLease {
    std::string uid;
    std::chrono::steady_clock::time_point deadline;
};

}  // namespace zov
