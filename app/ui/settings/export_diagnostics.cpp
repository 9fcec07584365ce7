/*
 * Asks for the zip's destination, starts the export from a button and opens the finished zip's
 * folder. The button keeps no state of its own about progress: it calls `start` and then takes its
 * label and enabled state from the exporter's `exporting` value.
 */
#include "app/ui/settings/export_diagnostics.h"

#include <chrono>

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QUrl>

#include "app/ui/windowing/app_windows.h"
#include "app/diagnostics/diagnostics.h"
#include "app/diagnostics/diagnostics_export.h"
#include "app/client/app_message.h"

namespace korvel::app {

std::optional<std::filesystem::path> chooseDiagnosticsFile() {
    QFileDialog dialog;
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setWindowTitle(QString::fromStdString(
        localized("Settings, zov's health and recent logs, with personal details removed. Nothing is sent.")));
    dialog.setNameFilter(QString::fromStdString(localized("Zip archives")) + " (*.zip)");
    // A name typed without an ending gets one: "report" becomes "report.zip".
    dialog.setDefaultSuffix("zip");
    dialog.setDirectory(QDir::home());
    dialog.selectFile(QString::fromStdString(Diagnostics::fileName(std::chrono::system_clock::now())));
    if (AppWindows::shared().runModal(dialog) != QDialog::Accepted) return std::nullopt;
    auto chosen = dialog.selectedFiles();
    // An accepted dialog without a file counts as cancelled, which also keeps `front()` off an
    // empty list.
    if (chosen.isEmpty()) return std::nullopt;
    return std::filesystem::path(chosen.front().toStdString());
}

ExportDiagnosticsButton::ExportDiagnosticsButton(DiagnosticsExport& exporter, Executor& main, double height,
                                                 QWidget* parent)
    : ui::ActionButton(ui::ActionButton::Kind::control, {}, height, false, parent), export_(exporter) {
    setToolTip(QString::fromStdString(localized(
        "Saves korvel's health, settings and recent logs in a zip for support, personal details removed. Nothing is sent.")));
    // The exporter and `main` are both held by reference, so they must outlive the button.
    onActivate = [this, &main] { export_.start(main); };
    exporting_ = export_.exporting.observe([this] { follow(); });
    // The button is constructed with an empty label, and an export may already be running, so the
    // first state is set here without waiting for a change.
    follow();
}

void ExportDiagnosticsButton::follow() {
    const bool busy = export_.exporting.peek();
    setEnabled(!busy);
    setText(QString::fromStdString(localized(busy ? "Exporting\u2026" : "Export Diagnostics\u2026")));
}

void revealDiagnostics(const std::filesystem::path& zip) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(zip.parent_path().string())));
}

}  // namespace korvel::app
