/*
 * Picks each base folder from its environment variable, read anew at each call, or else from a
 * folder under the given home; nothing is created or checked on disk.
 */
#include "platform/files/user_dirs.h"

#include <cstdlib>

namespace korvel::platform::files {
namespace {

// A relative value is invalid by the rules and is ignored.
std::filesystem::path from(const char* variable, const std::filesystem::path& fallback) {
    const char* value = std::getenv(variable);
    // Unset, empty and relative values such as "config" all give the fallback.
    if (value != nullptr && value[0] == '/') return value;
    return fallback;
}

}  // namespace

std::filesystem::path config_home(const std::filesystem::path& home) {
    return from("XDG_CONFIG_HOME", home / ".config");
}

std::filesystem::path data_home(const std::filesystem::path& home) {
    return from("XDG_DATA_HOME", home / ".local/share");
}

std::filesystem::path state_home(const std::filesystem::path& home) {
    return from("XDG_STATE_HOME", home / ".local/state");
}

}  // namespace korvel::platform::files
