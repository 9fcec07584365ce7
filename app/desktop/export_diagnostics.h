#pragma once
// The desktop's side of the diagnostics export: the save dialog that asks where the zip
// goes, and showing the finished zip's folder. Main thread only.

#include <filesystem>
#include <optional>

namespace korvel::app {

// Asks where to save the zip (a name proposed for now, zip files only), as a modal
// dialog counted by the window tracker; none when the user cancels.
std::optional<std::filesystem::path> chooseDiagnosticsFile();
// Opens the folder that holds the zip in the desktop's file manager.
void revealDiagnostics(const std::filesystem::path& zip);

}  // namespace korvel::app
