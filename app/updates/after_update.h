#pragma once
// The copy of korvel that an update opens while the copy it replaces is still quitting:
// started with `kAfterUpdate`, it waits (bounded) for the one-copy name to be free before
// it takes it, where any other second copy would hand its links to the first and end.

#include <chrono>

#include <QString>

namespace korvel::app {

// The argument that marks the copy an update opened.
inline constexpr const char* kAfterUpdate = "--after-update";

// How long that copy waits for the one before it.
inline constexpr std::chrono::seconds kAfterUpdateWait{30};

// Waits until no copy holds the one-copy name `name`, for at most `bound`: true once none
// does, false when one still does at the bound. Held through one connection, whose end
// is the old copy's end: nothing is polled, and nothing is said to the old copy.
bool waitForPreviousCopy(const QString& name, std::chrono::milliseconds bound);

}  // namespace korvel::app
