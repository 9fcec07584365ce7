/*
 * Builds the sheet and turns each way of answering it, be it a button, a key or the window's own
 * close, into a call of give(). give() drops the answer if one was given before or busy_ reports
 * true; else it marks the sheet answered, lets follow() disable the buttons and show the spinner,
 * and only then calls the owner. Nothing here closes the sheet or sets answered_ back, so after an
 * answer it stays waiting until the owner ends it. The owner calls follow() when what busy_
 * reports may have changed.
 */
#include "app/ui/editor/leave_question.h"

#include <QApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "app/client/app_message.h"
#include "app/ui/kit/controls/spinner.h"
#include "app/ui/kit/controls/buttons.h"
#include "app/ui/kit/text/say.h"
#include "app/ui/kit/theme/theme.h"

namespace korvel::app::ui {

namespace {

QLabel* centredText(const QString& text, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // The title holds the preset's name, and a name with angle brackets in it could otherwise be
    // taken for rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setFont(font);
    return label;
}

}  // namespace

LeaveQuestion::LeaveQuestion(const std::string& name, std::function<bool()> busy, std::function<void(Answer)> answer,
                             QWidget* parent)
    : QDialog(parent), busy_(std::move(busy)), answer_(std::move(answer)) {
    setWindowModality(Qt::WindowModal);
    setWindowTitle(app::say("Save changes?"));
    setFixedWidth(width);
    // The name is shown as it is, quotes and all, between the curly quotes.
    title_ = QString::fromStdString(localized("Save changes to \u201C") + name + "\u201D?");

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(static_cast<int>(Theme::Space::edge));
    const QIcon icon = QApplication::windowIcon();
    if (!icon.isNull()) {
        auto* picture = new QLabel(this);
        picture->setPixmap(icon.pixmap(64, 64));
        picture->setAlignment(Qt::AlignCenter);
        column->addWidget(picture);
    }
    auto* words = new QVBoxLayout;
    words->setSpacing(static_cast<int>(Theme::Space::item));
    auto* heading = centredText(title_, Theme::font(Theme::TextSize::body, QFont::Bold), this);
    heading->setAccessibleName(title_);
    words->addWidget(heading);
    words->addWidget(centredText(app::say("Discard goes back to the preset as it was when you opened the editor."),
                                 Theme::font(Theme::TextSize::callout), this));
    column->addLayout(words);

    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(static_cast<int>(Theme::Space::item));
    save_ = new ActionButton(ActionButton::Kind::main, app::say("Save"), 34, false, this);
    discard_ = new ActionButton(ActionButton::Kind::control, app::say("Discard"), 34, false, this);
    cancel_ = new ActionButton(ActionButton::Kind::control, app::say("Cancel"), 34, false, this);
    save_->onActivate = [this] { give(Answer::save); };
    discard_->onActivate = [this] { give(Answer::discard); };
    cancel_->onActivate = [this] { give(Answer::cancel); };
    for (ActionButton* button : {save_, discard_}) {
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        buttons->addWidget(button);
    }
    buttons->addSpacing(static_cast<int>(Theme::Space::item));
    cancel_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    buttons->addWidget(cancel_);
    column->addLayout(buttons);

    // Laid over the content at its top-trailing corner, inside the margin.
    spinner_ = new Spinner(app::say("Saving"), this);
    spinner_->hide();
    setFocusPolicy(Qt::StrongFocus);
    // Comes last, as it uses the three buttons and the spinner; a sheet opened during a save
    // starts out waiting.
    follow();
}

QString LeaveQuestion::text() const { return title_; }

void LeaveQuestion::follow() {
    // answered_ keeps the sheet waiting both before busy_ turns true and after it is false again.
    // An unset busy_ counts as not busy.
    const bool waiting = answered_ || (busy_ && busy_());
    for (ActionButton* button : {save_, discard_, cancel_}) button->setEnabled(!waiting);
    spinner_->setVisible(waiting);
    spinner_->raise();
}

void LeaveQuestion::give(Answer answer) {
    // One answer only: later clicks and keys meet disabled buttons.
    if (answered_ || (busy_ && busy_())) return;
    // Set before the owner is called, so a second give() from inside that call returns at once.
    answered_ = true;
    follow();
    if (answer_) answer_(answer);
}

void LeaveQuestion::keyPressEvent(QKeyEvent* event) {
    // Enter on the number pad carries KeypadModifier; unless that is taken off, the key would not
    // count as plain.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeyboardModifiers(Qt::KeypadModifier);
    const bool plain = mods == Qt::KeyboardModifiers();
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && plain) {
        give(Answer::save);
        return;
    }
    if (event->key() == Qt::Key_D && mods == Qt::KeyboardModifiers(Qt::ControlModifier)) {
        give(Answer::discard);
        return;
    }
    if (event->key() == Qt::Key_Escape && plain) {
        give(Answer::cancel);
        return;
    }
    QDialog::keyPressEvent(event);
}

// QDialog::reject() is not called, as it would hide the sheet before the owner has dealt with the
// answer.
void LeaveQuestion::reject() {
    // The window's close button, say: the same as "Cancel"; the owner closes the sheet.
    give(Answer::cancel);
}

void LeaveQuestion::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // width is the sheet's own constant here and hides QWidget::width(): a spinner 16 wide goes to
    // x = 260 - 20 - 16 = 224.
    spinner_->move(width - padding - spinner_->width(), padding);
}

}  // namespace korvel::app::ui
