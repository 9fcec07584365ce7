/*
 * Finds the bundled plugins next to the executable's folder, preferring the packaged place to the
 * build tree's.
 */
#include "app/supervisor/bundled_plugins.h"

#include <system_error>

namespace korvel::app {

std::optional<std::filesystem::path> bundledPlugins(const std::filesystem::path& executableFolder) {
    const std::filesystem::path above = executableFolder.parent_path();
    for (const std::filesystem::path& candidate : {above / "lib" / "korvel" / "plugins", above / "plugins" / "bundled"}) {
        // Passing an error code makes an unreadable candidate count as missing instead of
        // throwing.
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate / "bundled.json", error)) return candidate;
    }
    return std::nullopt;
}

}  // namespace korvel::app
