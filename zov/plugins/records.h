#pragma once
// The records of the downloaded plugins: "installed.json" in the plugin folder, a JSON
// array of {"id", "version", "sha256"} objects, one per installed library, written by
// the plugin installation. No file means no plugin is installed.

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "zov/plugins/installed.h"

namespace zov::plugins {

inline constexpr const char* kRecordsFile = "installed.json";

// The records, or why they could not be read (the path, ": " and the reason).
std::variant<std::vector<InstalledPlugin>, std::string> read_records(const std::filesystem::path& plugin_folder);

}  // namespace zov::plugins
