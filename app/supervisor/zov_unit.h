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

// The unit's text, whose ExecStart systemd reads back as exactly the executable and the
// arguments, bytes that are not UTF-8 included. None when no unit can say that: the
// executable is not an absolute path, holds a quote, an apostrophe or a backslash
// (systemd runs no program of such a name), or it or an argument holds a control
// character; `whyNot`, when given, then receives the sentence to show.
std::optional<std::string> zovUnitText(const ZovService& service, std::string* whyNot = nullptr);

}  // namespace korvel::app
