/*
 * Builds the window from a scrolled list, a notes area and a footer, and ties them to the model.
 * Input goes into the model through row callbacks, keyPressEvent() and the Delete button; changes
 * come back through the function bound in follow(), which updates the list, marks, notes and
 * button. That function also opens the question when the model's confirming flag is up, and only
 * the question's finished handler starts the deletion. playing_ and the model's selection are what
 * dress() reads, so they must be current before rows are dressed.
 */
#include "app/ui/manage_presets/manage_presets_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QApplication>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/client/app_message.h"
#include "app/ui/kit/scroll/list_scroll.h"
#include "app/ui/kit/controls/buttons.h"
#include "app/ui/kit/controls/hairline.h"
#include "app/ui/kit/controls/rows.h"
#include "app/ui/kit/text/say.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/manage_presets/manage_presets_rows.h"
#include "app/ui/windowing/binding.h"

namespace korvel::app::ui {

namespace {

QLabel* secondaryLabel(const QString& words, QWidget* parent) {
    auto* label = new QLabel(words, parent);
    label->setWordWrap(true);
    label->setFont(Theme::font(Theme::TextSize::small));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Theme::inkSecondary.color(Appearances::of(parent)));
    label->setPalette(palette);
    return label;
}

}  // namespace

ManagePresetsWindow::ManagePresetsWindow(HeldView<ManagePresetsView> source, Executor& main)
    : model_(std::move(source)), main_(main) {
    setWindowTitle(say("Manage Presets"));
    setFixedSize(width, height);
    // The window takes the keyboard focus itself, so that the keys reach keyPressEvent().
    setFocusPolicy(Qt::StrongFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    scroll_ = listScrollArea(this);
    rows_ = new ManagePresetsRows(*scroll_, rowHeight, side);
    rows_->clicked = [this](const std::string& id) { model_.click(id, QGuiApplication::keyboardModifiers()); };
    rows_->dress = [this](ListRow& row, const std::string& id) { dress(row, id); };
    rows_->picked = [this](const std::string& id) { return model_.selection.peek().ids.contains(id); };
    // Reads the copy in playing_, which the bound function refreshes, and so does not touch a
    // source that may no longer be live.
    rows_->mark = [this](const std::string& id) { return id == playing_ ? say("Playing") : QString(); };
    rows_->cursor = [this] { return model_.selection.peek().cursor; };
    // Assistive technology moving to a row picks it, as the arrow keys do, and brings it
    // into view.
    rows_->focus = [this](const std::string& id) {
        // Empty modifiers make this a plain click, whatever keys are held down.
        model_.click(id, {});
        // The point is the row's centre and the margin half its height, so the whole row comes
        // into view: a 40 tall row is kept visible 20 above and 20 below its centre.
        if (const auto frame = rows_->rowFrame(id)) scroll_->ensureVisible(frame->center().x(), frame->center().y(), 0, frame->height() / 2);
    };
    column->addWidget(scroll_, 1);

    // The notes, while there are any, and the footer each have a hairline along their top.
    notesRule_ = new Hairline(Qt::Horizontal, this);
    column->addWidget(notesRule_);
    notesArea_ = new QScrollArea(this);
    notesArea_->setWidgetResizable(true);
    notesArea_->setFrameShape(QFrame::NoFrame);
    // The area grows no taller than this; longer notes scroll inside it and leave the list its
    // room.
    notesArea_->setMaximumHeight(notesHeight);
    notes_ = secondaryLabel({}, notesArea_);
    notes_->setContentsMargins(side, 11, side, 11);
    notes_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    notesArea_->setWidget(notes_);
    column->addWidget(notesArea_);

    column->addWidget(new Hairline(Qt::Horizontal, this));
    auto* footer = new QWidget(this);
    auto* line = new QHBoxLayout(footer);
    line->setContentsMargins(side, 11, side, 11);
    line->setSpacing(8);
    line->addWidget(secondaryLabel(say("Shift-click or Control-click to pick several."), footer), 1);
    delete_ = new ActionButton(ActionButton::Kind::control, say("Delete"), 28, false, footer);
    delete_->setDestructive(true);
    // Only asks: nothing is deleted until the question is answered.
    delete_->onActivate = [this] { model_.askToDelete(); };
    line->addWidget(delete_);
    column->addWidget(footer);

    // Comes last, because the bound function uses the widgets and row callbacks set up above.
    follow();
}

ManagePresetsWindow::~ManagePresetsWindow() = default;

// Null for a preset that is listed but scrolled out of view, since widgets exist for bound rows
// only.
ListRow* ManagePresetsWindow::row(const std::string& id) const {
    return rows_->row(id);
}

void ManagePresetsWindow::dress(ListRow& row, const std::string& id) {
    row.setPicked(model_.selection.peek().ids.contains(id));
    row.setDetail(rows_->mark(id));
}

void ManagePresetsWindow::follow() {
    bind(*this, main_, [this] {
        // A new list is handed to the rows, which lay out again only when the listed ids
        // moved; the rows in view are all that is made. Anything else read here leaves
        // the list alone.
        const PresetList& list = model_.source.live() ? model_.source->presets() : PresetList::none();
        // laid_ lets the first run through even for an empty list, so that the rows can show their
        // words for it.
        if (!laid_ || !laidList_.sameRows(list)) {
            const bool first = !laid_;
            laid_ = true;
            laidList_ = list;
            rows_->setSections(ManagePresetsList::sections(list));
            const std::vector<std::string>& order = model_.order();
            // Ids that are gone must leave the selection before the picked presets are counted
            // below. A rename leaves the order equal and the selection untouched.
            if (!first && order != lastOrder_) model_.selection.modify([&](ListSelection& s) { s.prune(order); });
            lastOrder_ = order;
        }
        // The value is dropped on purpose: this read ties the function to the selection, which
        // dress() only peeks at.
        model_.selection.get();
        playing_ = model_.source.live() ? model_.source->playingID() : std::string();
        // Rows bound by setSections() above were dressed with the earlier playing_, so the marks
        // are set again now that it is current.
        for (const auto& [id, r] : rows_->shown()) dress(*r, id);
        const auto picked = model_.picked();
        delete_->setText(QString::fromStdString(ManagePresetsList::deleteTitle(static_cast<int>(picked.size()))));
        // Needs something picked, no deletion under way and a live source to carry it out.
        delete_->setEnabled(!picked.empty() && !model_.deleting.get() && model_.source.live());
        const auto& notes = model_.notes.get();
        QStringList lines;
        for (const auto& note : notes) lines << QString::fromStdString(note);
        notes_->setText(lines.join("\n"));
        notesArea_->setVisible(!notes.empty());
        notesRule_->setVisible(!notes.empty());
        // The function runs again for other changes while the question is up; the check on
        // question_ keeps a second box from opening.
        if (model_.confirming.get() && !question_) ask();
    });
}

void ManagePresetsWindow::scrollToKeyed() {
    // Only a key brings its row into view: a click lands on a row the user can see, and
    // scrolling back to an earlier key's row then would pull the list from under them.
    const auto& keyed = model_.keyed.peek();
    const auto frame = keyed ? rows_->rowFrame(*keyed) : std::nullopt;
    if (!frame) return;
    QScrollBar& bar = *scroll_->verticalScrollBar();
    const int seen = scroll_->viewport()->height();
    // Moves by the least that shows the row. With 400 visible from 100, a row from 480 to 519 sets
    // the bar to 520 - 400 = 120, and one starting at 60 sets it to 60.
    if (frame->top() < bar.value())
        bar.setValue(frame->top());
    else if (frame->bottom() + 1 > bar.value() + seen)
        bar.setValue(frame->bottom() + 1 - seen);
}

// Measured in bold, with a fixed allowance for the rest of the bar: a title 300 wide asks for 440.
int ManagePresetsWindow::titleRoom(const QString& title) {
    QFont bold = QApplication::font();
    bold.setBold(true);
    return QFontMetrics(bold).horizontalAdvance(title) + titleBarControls;
}

void ManagePresetsWindow::ask() {
    const auto picked = model_.picked();
    const int n = static_cast<int>(picked.size());
    question_ = new QMessageBox(QMessageBox::Warning, QString::fromStdString(ManagePresetsList::confirmTitle(n)),
                                QString::fromStdString(ManagePresetsList::confirmTitle(n)), QMessageBox::Cancel, this);
    question_->setInformativeText(QString::fromStdString(ManagePresetsList::confirmMessage(n, model_.inUse())));
    QPushButton* remove = question_->addButton(say("Delete"), QMessageBox::DestructiveRole);
    // The desktop puts the question in the box's title bar too, beside its own buttons: the
    // box is made wide enough for the whole title there.
    if (auto* grid = qobject_cast<QGridLayout*>(question_->layout()))
        grid->addItem(new QSpacerItem(titleRoom(question_->windowTitle()), 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                      grid->rowCount(), 0, 1, grid->columnCount());
    // Enter pressed straight away therefore cancels and deletes nothing.
    question_->setDefaultButton(QMessageBox::Cancel);
    QObject::connect(question_, &QMessageBox::finished, this, [this, remove] {
        // Read first, while the box is still at hand. Dismissing the box without a button counts
        // as a no.
        const bool confirmed = question_->clickedButton() == remove;
        question_->deleteLater();
        question_ = nullptr;
        // Lowered before remove(), so that an update caused by the deletion does not find the flag
        // still up and ask again.
        model_.confirming.set(false);
        if (confirmed) model_.remove();
    });
    // open() returns at once, unlike exec(); the answer arrives in the handler above.
    question_->open();
}

// Clicks the box's own button, so the answer takes the same way through the finished handler as a
// user's click. Does nothing when no question is up.
void ManagePresetsWindow::confirmDelete() {
    if (!question_) return;
    for (QAbstractButton* b : question_->buttons())
        if (question_->buttonRole(b) == QMessageBox::DestructiveRole) b->click();
}

void ManagePresetsWindow::keyPressEvent(QKeyEvent* event) {
    // Escape is taken before the model sees any key, so it closes the window whatever is picked.
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    if (!model_.key(event->key(), event->modifiers())) return QWidget::keyPressEvent(event);
    if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
        // Scrolling first binds a widget to the row, so accessibility is told of a row already in
        // view.
        scrollToKeyed();
        if (const auto& keyed = model_.keyed.peek()) AccessibleRows::tellFocus(rows_, rows_->indexOf(*keyed));
    }
}

// close() from the Escape key and the title bar's button both end here, so the model hears of
// either.
void ManagePresetsWindow::closeEvent(QCloseEvent* event) {
    model_.closed();
    QWidget::closeEvent(event);
}

}  // namespace korvel::app::ui
