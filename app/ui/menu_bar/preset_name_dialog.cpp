/*
 * Builds a small form and turns the way it ended into an optional name. The buttons only end the
 * dialog; the name is read from the field afterwards, so the answer counts only once the dialog
 * has closed.
 */
#include "app/ui/menu_bar/preset_name_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ui/kit/text/say.h"
#include "app/ui/windowing/app_windows.h"

namespace korvel::app {

PresetNameDialog::PresetNameDialog(const std::string& suggested, QWidget* parent) : QDialog(parent) {
    setWindowTitle(say("Save Current as Preset"));
    auto* column = new QVBoxLayout(this);
    auto* message = new QLabel(say("Save Current as Preset"), this);
    QFont bold = message->font();
    bold.setBold(true);
    message->setFont(bold);
    column->addWidget(message);
    column->addWidget(new QLabel(say("Name the new preset."), this));
    field_ = new QLineEdit(QString::fromStdString(suggested), this);
    field_->setFixedWidth(fieldWidth);
    field_->selectAll();
    column->addWidget(field_);
    auto* buttons = new QDialogButtonBox(this);
    save_ = buttons->addButton(say("Save"), QDialogButtonBox::AcceptRole);
    cancel_ = buttons->addButton(say("Cancel"), QDialogButtonBox::RejectRole);
    // As the default button, Save is also pressed by Enter in the field.
    save_->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(buttons);
    // The name can be typed over at once.
    setFocusProxy(field_);
    field_->setFocus();
}

std::optional<std::string> PresetNameDialog::answer() const {
    // Cancel, Escape and closing the window all leave a result other than Accepted. Saving an
    // empty field is different: it answers an empty string.
    if (result() != QDialog::Accepted) return std::nullopt;
    return field_->text().toStdString();
}

std::optional<std::string> PresetNameDialog::ask(const std::string& suggested) {
    PresetNameDialog dialog(suggested);
    AppWindows::shared().runModal(dialog);
    return dialog.answer();
}

}  // namespace korvel::app
