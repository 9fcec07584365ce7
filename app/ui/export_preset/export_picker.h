#pragma once
// `ExportPicker`: the format row of the preset export's save dialog: "Format:" and a pop-up
// of the three formats in their order. A format whose export failed is disabled, its error
// as the row's help; picking a format puts that export's file name in the dialog's name
// field, for as long as the dialog exists. Main thread only.

#include <array>
#include <optional>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "app/wire/preset_export.h"

class QFileDialog;

namespace korvel::app::ui {

class PopUpListButton;

class ExportPicker final : public QWidget {
public:
    // One export per format, in format order (none for a failed one), with the sentence of
    // each failure.
    using Exports = std::array<std::optional<PresetExport>, 3>;
    using Failures = std::array<QString, 3>;

    ExportPicker(QFileDialog* panel, Exports exports, Failures failures, QWidget* parent = nullptr);

    // The first format that has an export, selected at the start.
    ExportFormat selected() const { return selected_; }
    const std::optional<PresetExport>& chosen() const { return exports_[static_cast<std::size_t>(selected_)]; }
    PopUpListButton* popUp() const { return popUp_; }
    // The pop-up picked `format`.
    void changed(ExportFormat format);

private:
    QPointer<QFileDialog> panel_;
    Exports exports_;
    Failures failures_;
    ExportFormat selected_ = ExportFormat::apo;
    PopUpListButton* popUp_ = nullptr;
};

}  // namespace korvel::app::ui
