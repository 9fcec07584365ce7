#pragma once
// Applications as the engine reports them to the daemon, and the supervisor's one
// look at them per pass.

#include <map>
#include <set>
#include <string>

#include "eq-macos/apps/app.h"
#include "eq-macos/apps/tracker.h"
#include "eq-macos/volume/volume.h"

namespace korvel::engine {

// The apps as one pass found them. The plan and a new engine's slots are both taken
// from the same groups, so every app a plan holds has its group.
struct AppsView {
    apps::Groups groups;
    std::map<std::string, Level> volumes;  // a copy of the per-app levels
    std::set<std::string> given_levels;    // a copy of the apps given a level since the start
    bool leveled = false;                  // per-app levels keep an engine in use
};

}  // namespace korvel::engine
