#pragma once
// At launch, the process's standard error becomes "app.log" in the logs folder (the
// previous one kept as "app.log.1" once it passed 5,000,000 bytes), so the file holds
// the application's whole log. A run on a terminal keeps its output there.

#include <filesystem>
#include <optional>

#include "app/system/user_folders.h"

namespace korvel::app {

inline constexpr std::uintmax_t kAppLogRotateBytes = 5'000'000;

void keepAppLog(const std::optional<std::filesystem::path>& folder, bool onTerminal, const UserFiles& files);

}  // namespace korvel::app
