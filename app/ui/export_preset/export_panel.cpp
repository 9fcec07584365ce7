/*
 * Runs a preset export from the request to the write. `start` awaits the store's choices and hands
 * a panel built on them to `show`; the constructor sorts each choice into a made export or a
 * failure sentence and gives both to the format picker. When the dialog is accepted, `done` passes
 * the picker's format and the chosen path to the store, along with the choices kept since
 * construction.
 */
#include "app/ui/export_preset/export_panel.h"

#include <filesystem>

#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/client/app_message.h"
#include "app/ui/export_preset/export_picker.h"
#include "app/ui/kit/popup/popup_list_host.h"
#include "app/ui/kit/text/say.h"
#include "app/ui/kit/theme/theme.h"

namespace korvel::app::ui {

namespace {

// The sentence of a failed request, as the store shows its errors.
QString failure(const std::exception_ptr& error) {
    // Rethrowing is how the type behind the pointer is recovered. The pointer must not be null,
    // which the constructor checks before it calls this.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromStdString(AppMessage::failure(e).text);
    } catch (...) {
        return say("The export failed.");
    }
}

}  // namespace

QString ExportPanel::message(const Preset& preset) {
    // The base correction is recognised by how its description begins; a preset with no
    // description or another one gets the plain sentence.
    if (preset.description && preset.description->starts_with("Sweep Tune for "))
        return say("Export the preset as zov writes it. ") +
               say("Includes the base correction, not the taste or other stages.");
    return say("Export the preset as zov writes it");
}

ExportPanel::ExportPanel(ExportChoices choices, HeldView<PresetsView> source, QWidget* parent)
    : QFileDialog(parent), choices_(std::move(choices)), source_(std::move(source)) {
    // Our own dialog, not the desktop's: the format row lives inside it.
    setOption(QFileDialog::DontUseNativeDialog);
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
    setWindowTitle(say("Export Preset"));
    setDirectory(QDir::home());
    ExportPicker::Exports exports;
    ExportPicker::Failures failures;
    // Slot i stands for the same format in the choices, the exports and the failures. Exports are
    // copied out, not moved, because `done` still hands the whole of `choices_` to the store.
    for (std::size_t i = 0; i < exports.size(); ++i) {
        if (const auto* made = std::get_if<PresetExport>(&choices_.exports[i]))
            exports[i] = *made;
        else if (const auto* error = std::get_if<std::exception_ptr>(&choices_.exports[i]); error && *error)
            failures[i] = failure(*error);
    }
    auto* accessory = new QWidget(this);
    auto* column = new QVBoxLayout(accessory);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* words = new QLabel(message(choices_.pressed.preset), accessory);
    words->setObjectName("export.message");
    words->setWordWrap(true);
    words->setFont(Theme::font(Theme::TextSize::callout));
    words->setContentsMargins(8, 8, 8, 0);
    column->addWidget(words);
    picker_ = new ExportPicker(this, std::move(exports), std::move(failures), accessory);
    column->addWidget(picker_);
    // The dialog's own rows are a grid: the accessory takes a row of its own under them.
    if (auto* grid = qobject_cast<QGridLayout*>(layout()))
        grid->addWidget(accessory, grid->rowCount(), 0, 1, grid->columnCount());
    // With no export made at all there is no name to propose, and the name field is left alone.
    if (const auto& chosen = picker_->chosen()) selectFile(QString::fromStdString(chosen->filename));
    PopUpListHost::install(this, true);
}

void ExportPanel::done(int result) {
    // The path is read before the base class closes the dialog. The write then needs an accepted
    // result, a path, an export for the selected format and a source that is still live.
    const auto files = selectedFiles();
    QFileDialog::done(result);
    if (result != QDialog::Accepted || files.isEmpty() || !picker_->chosen() || !source_.live()) return;
    source_->writeExport(choices_, picker_->selected(), std::filesystem::path(files.front().toStdString()));
}

Task<void> ExportPanel::start(HeldView<PresetsView> source, std::function<void(std::unique_ptr<ExportPanel>)> show) {
    if (!source.live()) co_return;
    auto fetching = source->exportChoices();
    auto choices = co_await std::move(fetching);
    if (!choices) co_return;
    show(std::make_unique<ExportPanel>(std::move(*choices), std::move(source)));
}

}  // namespace korvel::app::ui
