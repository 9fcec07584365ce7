#include "app/ui/manage_presets/manage_presets_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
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

// A section's rows in a rounded well, inset 4 on every side.
class SectionBox final : public QWidget {
public:
    explicit SectionBox(QWidget* parent) : QWidget(parent) {
        auto* rows = new QVBoxLayout(this);
        rows->setContentsMargins(4, 4, 4, 4);
        rows->setSpacing(0);
    }
    QVBoxLayout& rows() { return *static_cast<QVBoxLayout*>(layout()); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const Appearance appearance = Appearances::of(this);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), Theme::Radius::well, Theme::Radius::well);
        painter.fillPath(shape, Theme::well.color(appearance));
        painter.setPen(QPen(Theme::hairline.color(appearance), 0.5));
        painter.drawPath(shape);
    }
};

}  // namespace

ManagePresetsWindow::ManagePresetsWindow(HeldView<ManagePresetsView> source, Executor& main)
    : model_(std::move(source)), main_(main) {
    setWindowTitle(say("Manage Presets"));
    setFixedSize(width, height);
    setFocusPolicy(Qt::StrongFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    scroll_ = listScrollArea(this);
    list_ = new QWidget(scroll_);
    rows_ = new QVBoxLayout(list_);
    rows_->setContentsMargins(side, 0, side, 20);
    rows_->setSpacing(0);
    scroll_->setWidget(list_);
    column->addWidget(scroll_, 1);

    // The notes, while there are any, and the footer each have a hairline along their top.
    notesRule_ = new Hairline(Qt::Horizontal, this);
    column->addWidget(notesRule_);
    notesArea_ = new QScrollArea(this);
    notesArea_->setWidgetResizable(true);
    notesArea_->setFrameShape(QFrame::NoFrame);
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
    delete_->onActivate = [this] { model_.askToDelete(); };
    line->addWidget(delete_);
    column->addWidget(footer);

    follow();
}

ManagePresetsWindow::~ManagePresetsWindow() = default;

ListRow* ManagePresetsWindow::row(const std::string& id) const {
    for (const auto& [shown, r] : shown_)
        if (shown == id) return r;
    return nullptr;
}

void ManagePresetsWindow::follow() {
    bind(*this, main_, [this] {
        const auto order = model_.order();
        if (order != lastOrder_) {
            const bool first = lastOrder_.empty() && shown_.empty();
            lastOrder_ = order;
            rebuild();
            if (!first) model_.selection.modify([&](ListSelection& s) { s.prune(order); });
        }
        const auto& selection = model_.selection.get();
        const std::string playing = model_.source.live() ? model_.source->playingID() : std::string();
        for (const auto& [id, r] : shown_) {
            r->setPicked(selection.ids.contains(id));
            r->setDetail(id == playing ? say("Playing") : QString());
        }
        const auto picked = model_.picked();
        delete_->setText(QString::fromStdString(ManagePresetsList::deleteTitle(static_cast<int>(picked.size()))));
        delete_->setEnabled(!picked.empty() && !model_.deleting.get() && model_.source.live());
        const auto& notes = model_.notes.get();
        QStringList lines;
        for (const auto& note : notes) lines << QString::fromStdString(note);
        notes_->setText(lines.join("\n"));
        notesArea_->setVisible(!notes.empty());
        notesRule_->setVisible(!notes.empty());
        if (model_.confirming.get() && !question_) ask();
    });
}

void ManagePresetsWindow::scrollToKeyed() {
    // Only a key brings its row into view: a click lands on a row the user can see, and
    // scrolling back to an earlier key's row then would pull the list from under them.
    if (const auto& keyed = model_.keyed.peek())
        if (ListRow* r = row(*keyed)) scroll_->ensureWidgetVisible(r, 0, 0);
}

void ManagePresetsWindow::rebuild() {
    while (QLayoutItem* item = rows_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    shown_.clear();
    const auto sections = ManagePresetsList::sections(model_.source.live() ? model_.source->presets() : std::vector<Preset>{});
    if (sections.empty()) {
        rows_->addSpacing(20);
        rows_->addWidget(secondaryLabel(
            say("You have no presets of your own yet. Change a preset or make a new one, and it shows here."), list_));
    }
    for (const auto& section : sections) {
        auto* heading = new QLabel(QString::fromStdString(section.heading), list_);
        heading->setFont(Theme::font(Theme::TextSize::body, QFont::DemiBold));
        heading->setContentsMargins(0, 20, 0, 6);
        rows_->addWidget(heading);
        auto* box = new SectionBox(list_);
        rows_->addWidget(box);
        for (const Preset& p : section.presets) {
            auto* r = new ListRow(QString::fromStdString(p.name), false, false, rowHeight, box);
            box->rows().addWidget(r);
            r->setObjectName(QString::fromStdString(p.id));
            r->onActivate = [this, id = p.id] { model_.click(id, QGuiApplication::keyboardModifiers()); };
            shown_.emplace_back(p.id, r);
        }
    }
    rows_->addStretch(1);
}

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
    question_->setDefaultButton(QMessageBox::Cancel);
    QObject::connect(question_, &QMessageBox::finished, this, [this, remove] {
        const bool confirmed = question_->clickedButton() == remove;
        question_->deleteLater();
        question_ = nullptr;
        model_.confirming.set(false);
        if (confirmed) model_.remove();
    });
    question_->open();
}

void ManagePresetsWindow::confirmDelete() {
    if (!question_) return;
    for (QAbstractButton* b : question_->buttons())
        if (question_->buttonRole(b) == QMessageBox::DestructiveRole) b->click();
}

void ManagePresetsWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    if (!model_.key(event->key(), event->modifiers())) return QWidget::keyPressEvent(event);
    if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) scrollToKeyed();
}

void ManagePresetsWindow::closeEvent(QCloseEvent* event) {
    model_.closed();
    QWidget::closeEvent(event);
}

}  // namespace korvel::app::ui
