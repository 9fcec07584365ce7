#pragma once
// `ExportPanel`: the save dialog of a preset export. It is shown once the daemon holds
// exactly the preset on screen and has written it in its three formats; it offers them in
// a format row under the dialog's own controls, proposes the chosen export's file name, and
// on Save has the store write that export whole, which the store refuses (and says why)
// when the preset changed meanwhile. Cancel writes nothing. Main thread only.

#include <functional>
#include <memory>

#include <QFileDialog>

#include "app/runtime/executor.h"
#include "app/runtime/task.h"
#include "app/store/sources/presets_source.h"

namespace korvel::app::ui {

class ExportPicker;

class ExportPanel final : public QFileDialog {
public:
    // The sentence over the format row, for the preset the export stands for.
    static QString message(const Preset& preset);

    ExportPanel(ExportChoices choices, HeldView<PresetsView> source, QWidget* parent = nullptr);
    ExportPicker* picker() const { return picker_; }

    // Asks the store for the exports of the preset on screen and, when it gives them, shows
    // a panel for them (through `show`, which owns it from then on).
    static Task<void> start(HeldView<PresetsView> source, std::function<void(std::unique_ptr<ExportPanel>)> show);

    void done(int result) override;

private:
    ExportChoices choices_;
    HeldView<PresetsView> source_;
    ExportPicker* picker_ = nullptr;
};

}  // namespace korvel::app::ui
