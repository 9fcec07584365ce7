#pragma once
// How long a test waits for korveld to come up or to answer before it gives up.
//
// The bound only tells a hang from a slow start: korveld listens within tens of
// milliseconds of its start on an idle machine and within about a second at a full
// pass's peak, so a wait that reaches the bound has found a daemon (or a machine) that
// stopped, and says so. Waits that expect nothing to happen take bounds of their own.

#include <chrono>

namespace korvel::testing {

inline constexpr std::chrono::seconds kDeadline{30};

}  // namespace korvel::testing
