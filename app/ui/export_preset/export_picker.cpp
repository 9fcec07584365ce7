/*
 * Lets the user pick among the export formats and keeps the dialog's file name in step. The
 * constructor selects a first format and builds the pop-up, whose title and rows are read from
 * `selected_`, `exports_` and `failures_`; a picked row comes back through `changed`, which moves
 * the selection that `chosen` and the dialog read.
 */
#include "app/ui/export_preset/export_picker.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>

#include "app/client/app_message.h"
#include "app/ui/kit/popup/popup_list_button.h"
#include "app/ui/kit/text/say.h"
#include "app/ui/kit/theme/theme.h"

namespace korvel::app::ui {

namespace {

QString title(ExportFormat format) { return say(std::string(panelTitle(format))); }

}  // namespace

ExportPicker::ExportPicker(QFileDialog* panel, Exports exports, Failures failures, QWidget* parent)
    : QWidget(parent), panel_(panel), exports_(std::move(exports)), failures_(std::move(failures)) {
    // If no format has an export, `selected_` keeps its initial value and `chosen()` is empty, so
    // callers must test it.
    for (ExportFormat format : allExportFormats)
        if (exports_[static_cast<std::size_t>(format)]) {
            selected_ = format;
            break;
        }
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(Theme::Space::item);
    auto* label = new QLabel(say("Format:"), this);
    label->setFont(Theme::font(Theme::TextSize::body));
    row->addWidget(label);
    // The rows are made from the members when this runs, so the tick follows the current selection
    // and not the one at construction.
    auto entries = [this] {
        std::vector<PopUpEntry> rows;
        for (ExportFormat format : allExportFormats) {
            const auto index = static_cast<std::size_t>(format);
            PopUpItem item;
            item.title = title(format);
            item.ticked = format == selected_;
            item.enabled = exports_[index].has_value();
            if (!item.enabled) item.help = failures_[index];
            item.action = [this, format] { changed(format); };
            rows.push_back(PopUpEntry::item(std::move(item)));
        }
        return rows;
    };
    popUp_ = new PopUpListButton(say("Format"), [this] { return title(selected_); }, entries,
                                 PopUpListButton::Look::field(PopUpStyle::Size::regular), Theme::Menu::wide, this);
    std::vector<QString> titles;
    for (ExportFormat format : allExportFormats) titles.push_back(title(format));
    popUp_->setSteadyTitles(std::move(titles));
    row->addWidget(popUp_);
    row->addStretch(1);
}

void ExportPicker::changed(ExportFormat format) {
    const auto& made = exports_[static_cast<std::size_t>(format)];
    // A format without an export changes neither the selection nor the file name.
    if (!made) return;
    selected_ = format;
    // The button's title comes from `selected_`, so it has to be repainted after the change.
    popUp_->update();
    if (panel_) panel_->selectFile(QString::fromStdString(made->filename));
}

}  // namespace korvel::app::ui
