#pragma once
// Which application opens links of a URI scheme ("korvel://..."), and making one do so:
// the desktop's defaults as GIO keeps them (the XDG mimeapps.list of
// "x-scheme-handler/<scheme>", over the desktop entries of the data folders).

#include <filesystem>
#include <optional>
#include <string>

namespace korvel::platform::desktop {

// The desktop entry id ("korvel.desktop") that opens `scheme` links; none when none does.
std::optional<std::string> scheme_handler(const std::string& scheme);
// Makes the desktop entry file `entry` (in an applications folder) the one that opens
// `scheme` links; the error's sentence when it can't.
std::optional<std::string> make_scheme_handler(const std::filesystem::path& entry, const std::string& scheme);

}  // namespace korvel::platform::desktop
