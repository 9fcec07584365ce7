#pragma once
// The local socket that keeps one korvel per user and port: a second copy hands the links
// it was opened with to the first through it, and ends.

#include <functional>
#include <optional>
#include <string>

#include <QString>

namespace korvel::app {

// A variable of the environment, if set.
using EnvironmentRead = std::function<std::optional<std::string>(const char* name)>;
EnvironmentRead processEnvironment();

// In the user's runtime folder, which only the user may enter (inside a Flatpak, the app's
// folder there, which every copy of the app shares), so that no other account can take the
// name first and be handed a copy's links; without a usable runtime folder, Qt's name in the
// shared temporary folder, as before.
QString oneCopyName(const std::string& port, const EnvironmentRead& environment = processEnvironment());

}  // namespace korvel::app
