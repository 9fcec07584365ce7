#pragma once
// The systemd user unit that runs korveld as the application's background service: the
// daemon's executable and its arguments, restarted when it ends by a failure or a signal,
// wanted by the user's default target. `registerAgent` installs it in the user's unit
// folder; unregistering removes it again.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korvel::app {

struct ZovService {
    std::filesystem::path executable;
    std::vector<std::string> arguments;
};

// The unit's text; none when the executable is not an absolute path, or it or an argument
// holds a control character (a line break would end the ExecStart line).
std::optional<std::string> zovUnitText(const ZovService& service);

}  // namespace korvel::app
