#pragma once
// The plugin library these tests install.

#include <filesystem>

#include "tests/plugins/support/plugin_library.h"

namespace korvel::testing {

inline const std::filesystem::path kScriptedModule = std::filesystem::path(KORVEL_SCRIPTED_MODULES) / "scripted.so";

}  // namespace korvel::testing
