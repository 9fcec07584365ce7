#pragma once
// The application's build id: the daemon reports its own, and the two must be equal.

#include <string>

namespace korvel::app {

std::string appBuildID();

}  // namespace korvel::app
