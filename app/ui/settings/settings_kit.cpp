/*
 * Makes the shared building blocks of the settings tabs, from single labels up to forms, boxes and
 * sheets. Single pieces such as a header, a note or a button come without a parent and belong to
 * the caller until a layout takes them. Form and Box work the other way: a new row is put in place
 * at once, and the caller gets its layout to fill. Plain text goes through InkLabel, which looks
 * up its colour as it paints, so a repaint is enough to follow a change of appearance.
 */
#include "app/ui/settings/settings_kit.h"

#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/ui/kit/controls/toggles.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/settings/top_column.h"

namespace korvel::app::settings {

namespace Theme = ui::Theme;

InkLabel::InkLabel(const QString& text, Theme::Swatch ink, double size, QFont::Weight weight, QWidget* parent)
    : QLabel(text, parent), ink_(ink) {
    setFont(Theme::font(size, weight));
    setWordWrap(true);
    setTextInteractionFlags(Qt::NoTextInteraction);
}

void InkLabel::paintEvent(QPaintEvent* event) {
    QPalette p = palette();
    p.setColor(QPalette::WindowText, ink_.color(ui::Appearances::of(this)));
    // A new palette asks for another paint, so it's set only when the colour differs; set on each
    // paint, it would keep the label painting without end.
    if (p != palette()) setPalette(p);
    QLabel::paintEvent(event);
}

void InkLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    if (!wordWrap()) return;
    int needed = heightForWidth(width());
    // The minimum goes down as well as up, since a label made wider may need fewer lines. It
    // replaces a minimum height set by a caller. The comparison keeps the resize this may cause
    // from setting the same height again.
    if (needed > 0 && needed != minimumHeight()) setMinimumHeight(needed);
}

QVBoxLayout* body(QWidget* tab) {
    auto* column = new TopColumn(tab);
    column->setContentsMargins(28, 22, 28, 24);
    column->setSpacing(0);
    return column;
}

QWidget* header(const QString& title) {
    auto* label = new InkLabel(title.toUpper(), Theme::inkSecondary, Theme::TextSize::caption);
    QFont font = label->font();
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.7);
    label->setFont(font);
    label->setAccessibleName(title);
    label->setContentsMargins(0, Layout::headerTop, 0, Layout::headerBottom);
    return label;
}

QWidget* titled(const QString& title, const QString& detail, bool bold, const QString& noteText) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(new InkLabel(title, Theme::ink, Theme::TextSize::body, bold ? QFont::DemiBold : QFont::Normal));
    // An empty detail or noteText gets no label, so it leaves no gap either.
    for (const QString& line : {detail, noteText})
        if (!line.isEmpty()) column->addWidget(new InkLabel(line, Theme::inkSecondary, Theme::TextSize::small));
    return box;
}

QWidget* switchRow(const QString& title, const QString& help, ui::Binding<bool> on, const QString& id) {
    auto* row = new QWidget;
    row->setObjectName(id + ".row");
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(Layout::rowGap2);
    line->addWidget(titled(title, help), 1);
    auto* toggle = new ui::OnOffSwitch(std::move(on), false);
    toggle->setObjectName(id);
    toggle->setAccessibleName(title);
    line->addWidget(toggle, 0, Qt::AlignVCenter);
    return row;
}

QWidget* note(const QString& text, std::optional<ui::Severity> severity) {
    QWidget* shown;
    if (severity) {
        auto* said = new ui::SeverityLabel(text, *severity, Theme::inkSecondary);
        said->setFont(Theme::font(Theme::TextSize::small));
        // A note says all it says: it wraps onto the lines it needs.
        said->setLines(0);
        shown = said;
    } else {
        shown = new InkLabel(text, Theme::inkSecondary, Theme::TextSize::small);
    }
    shown->setContentsMargins(0, Layout::noteGap, 0, 0);
    return shown;
}

Form::Form(int labelWidth, bool trailing, int width)
    : widget_(new QWidget),
      grid_(new QGridLayout(widget_)),
      labelWidth_(labelWidth),
      trailing_(trailing),
      contentWidth_(width - labelWidth - Layout::columnGap) {
    // The default width is 560 - 56 = 504, which is the window's width less body's two side
    // margins of 28. A label column of 150 and the gap of 12 then leave 342 for the content.
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setHorizontalSpacing(Layout::columnGap);
    grid_->setVerticalSpacing(Layout::rowGap);
    grid_->setColumnMinimumWidth(0, labelWidth);
    grid_->setColumnStretch(1, 1);
}

QVBoxLayout* Form::row(const QString& label, const QString& objectName) {
    auto* labelWidget = new InkLabel(label, Theme::inkSecondary);
    labelWidget->setFixedWidth(labelWidth_);
    labelWidget->setAlignment((trailing_ ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop);
    labelWidget->setContentsMargins(0, 1, 0, 0);
    auto* content = new QWidget;
    if (!objectName.isEmpty()) content->setObjectName(objectName);
    // A fixed width makes long text wrap inside the column instead of widening the form.
    content->setFixedWidth(contentWidth_);
    auto* column = new TopColumn(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    grid_->addWidget(labelWidget, rows_, 0, Qt::AlignTop);
    grid_->addWidget(content, rows_, 1, Qt::AlignTop);
    // row and wideRow share this counter, so the two can be mixed and the rows keep the order of
    // the calls.
    ++rows_;
    return column;
}

QVBoxLayout* Form::wideRow(const QString& label, const QString& objectName) {
    auto* whole = new QWidget;
    if (!objectName.isEmpty()) whole->setObjectName(objectName);
    // Adds the parts back up to the form's whole width: 150 + 12 + 342 = 504 with the default
    // width and a label column of 150.
    whole->setFixedWidth(labelWidth_ + Layout::columnGap + contentWidth_);
    auto* stacked = new QVBoxLayout(whole);
    stacked->setContentsMargins(0, 0, 0, 0);
    stacked->setSpacing(6);
    auto* labelWidget = new InkLabel(label, Theme::inkSecondary);
    labelWidget->setContentsMargins(0, 1, 0, 0);
    stacked->addWidget(labelWidget);
    // Made without a parent, unlike in row: whole already has stacked as its layout, and addLayout
    // takes this one over.
    auto* column = new TopColumn;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    stacked->addLayout(column);
    grid_->addWidget(whole, rows_, 0, 1, 2, Qt::AlignTop);
    ++rows_;
    return column;
}

Box::Box() : rows_(new QVBoxLayout(this)) {
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(0);
}

QBoxLayout* Box::row() {
    // A row is a widget and not a bare layout because paintEvent reads its y to place the
    // hairline.
    auto* line = new QWidget;
    auto* items = new QHBoxLayout(line);
    items->setContentsMargins(12, 9, 12, 9);
    items->setSpacing(Layout::rowGap2);
    rows_->addWidget(line);
    return items;
}

void Box::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    ui::Appearance appearance = ui::Appearances::of(this);
    // A pen 0.5 wide reaches 0.25 to each side of its path, so this inset keeps the outline within
    // the widget.
    QRectF frame = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    QPainterPath shape;
    shape.addRoundedRect(frame, Theme::Radius::well, Theme::Radius::well);
    painter.fillPath(shape, Theme::well.color(appearance));
    painter.setPen(QPen(Theme::hairline.color(appearance), 0.5));
    // The painter has no brush set, so this only strokes the outline over the fill. The same pen
    // then draws the hairlines.
    painter.drawPath(shape);
    // A hairline between rows.
    for (int i = 1; i < rows_->count(); ++i) {
        QWidget* line = rows_->itemAt(i)->widget();
        if (!line) continue;
        painter.drawLine(QPointF(0, line->y() + 0.25), QPointF(width(), line->y() + 0.25));
    }
}

QBoxLayout* actions() {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(static_cast<int>(Theme::Space::item));
    return row;
}

ui::ActionButton* button(const QString& text, ui::ActionButton::Kind kind, const QString& id, int height) {
    auto* made = new ui::ActionButton(kind, text, height);
    made->setObjectName(id);
    made->setAccessibleName(text);
    return made;
}

namespace {

// A dialog that Return and Enter reject, where QDialog would press its default button. Escape goes
// on to QDialog, which rejects as well. A key gets here only when the focused child leaves it
// unhandled.
class Sheet : public QDialog {
public:
    using QDialog::QDialog;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            reject();
            return;
        }
        QDialog::keyPressEvent(event);
    }
};

}  // namespace

QDialog* sheet(QWidget* over, const QString& title, QVBoxLayout*& column) {
    auto* dialog = new Sheet(over->window());
    dialog->setObjectName("settings.sheet");
    // The dialog deletes itself once it's accepted, rejected or closed, so a pointer to it mustn't
    // be used after that.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setFixedWidth(Layout::sheetWidth);
    dialog->setFont(Theme::font(Theme::TextSize::body));
    // column is only written to, so the caller may pass a null pointer in.
    column = new QVBoxLayout(dialog);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(0);
    auto* heading = new InkLabel(title, Theme::ink, Theme::TextSize::title, QFont::DemiBold);
    heading->setAccessibleName(title);
    column->addWidget(heading);
    return dialog;
}

QBoxLayout* sheetButtons(QVBoxLayout* column) {
    column->addSpacing(static_cast<int>(Theme::Space::edge));
    auto* row = actions();
    // The stretch goes in first, so buttons added later end up at the right. The row lands at the
    // end of column as it is now, so the sheet's content has to be added before this call.
    row->addStretch();
    column->addLayout(row);
    return row;
}

}  // namespace korvel::app::settings
