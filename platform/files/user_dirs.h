#pragma once
// The user's base folders as the XDG base directory rules name them: where programs keep
// their settings and their data, and where they keep state worth keeping but not worth backing up (logs).

#include <filesystem>

namespace korvel::platform::files {

// $XDG_CONFIG_HOME when it holds an absolute path, else `home`/.config.
std::filesystem::path config_home(const std::filesystem::path& home);
// $XDG_DATA_HOME when it holds an absolute path, else `home`/.local/share.
std::filesystem::path data_home(const std::filesystem::path& home);
// $XDG_STATE_HOME when it holds an absolute path, else `home`/.local/state.
std::filesystem::path state_home(const std::filesystem::path& home);

}  // namespace korvel::platform::files
