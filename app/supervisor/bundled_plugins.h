#pragma once
// Where the plugin libraries that come with korvel lie, seen from the application's own
// folder: "../lib/korvel/plugins" in a packaged install (bin/korvel), "../plugins/bundled"
// in the build tree (app/korvel). The application starts its daemon with "--plugins" on
// that folder, and the daemon installs them into its plugin folder. Any thread.

#include <filesystem>
#include <optional>

namespace korvel::app {

// The first of the two folders that holds the list "bundled.json", or none.
std::optional<std::filesystem::path> bundledPlugins(const std::filesystem::path& executableFolder);

}  // namespace korvel::app
