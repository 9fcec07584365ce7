#pragma once
// The desktop's side of the diagnostics export: the save dialog that asks where the zip
// goes, and showing the finished zip's folder. Main thread only.

#include <filesystem>
#include <optional>

#include "app/runtime/observed.h"
#include "app/ui/kit/controls/buttons.h"

namespace korvel::app {

class DiagnosticsExport;
class Executor;

// "Export Diagnostics…", a control button `height` high: starts the export it drives;
// disabled and reading "Exporting…" while that export is written.
class ExportDiagnosticsButton : public ui::ActionButton {
public:
    ExportDiagnosticsButton(DiagnosticsExport& exporter, Executor& main, double height = 26, QWidget* parent = nullptr);

private:
    void follow();
    DiagnosticsExport& export_;
    Observation exporting_;
};

// Asks where to save the zip (a name proposed for now, zip files only), as a modal
// dialog counted by the window tracker; none when the user cancels.
std::optional<std::filesystem::path> chooseDiagnosticsFile();
// Opens the folder that holds the zip in the desktop's file manager.
void revealDiagnostics(const std::filesystem::path& zip);

}  // namespace korvel::app
