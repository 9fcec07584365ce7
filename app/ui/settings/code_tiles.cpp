/*
 * Paints a short code as a row of tiles while a line edit laid over them does the editing. Each
 * edit by the user passes through `typed`, whose answer becomes `code_`; the field is brought in
 * line with it and the tiles are repainted from `code_`, not from the field. The event filter
 * keeps the field itself from painting, repaints the tiles when its focus changes, and catches
 * Return.
 */
#include "app/ui/settings/code_tiles.h"

#include <cmath>

#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QStringList>

#include "app/ui/kit/theme/appearance.h"

namespace korvel::app::settings {

namespace Theme = ui::Theme;

CodeTiles::CodeTiles(const std::string& code, AccountFormPlace place, QWidget* parent)
    : QWidget(parent), code_(code), measures_(measuresOf(place)) {
    // Six tiles have five gaps between them. The sum is rounded up so that a fractional width
    // doesn't cut the last tile, and the ring's room is added on both sides.
    const double tiles = count * measures_.tileWidth + (count - 1) * gap;
    setFixedSize(static_cast<int>(std::ceil(tiles)) + 2 * ringRoom, static_cast<int>(measures_.tileHeight) + 2 * ringRoom);
    field_ = new QLineEdit(QString::fromStdString(code), this);
    field_->setObjectName("account.code");
    field_->setAccessibleName("Code from the email");
    field_->setAccessibleDescription(spoken(field_->text()));
    field_->setGeometry(rect());
    field_->setFrame(false);
    QFont tiny = field_->font();
    tiny.setPixelSize(1);
    field_->setFont(tiny);
    // Seen by no one: the tiles show what it holds.
    QPalette clear = field_->palette();
    for (QPalette::ColorRole role : {QPalette::Base, QPalette::Text, QPalette::Highlight, QPalette::HighlightedText})
        clear.setColor(role, Qt::transparent);
    field_->setPalette(clear);
    field_->setAttribute(Qt::WA_TranslucentBackground);
    field_->installEventFilter(this);
    // `textEdited` fires for the user's edits but not for `setText`, so writing the kept code back
    // below doesn't run this handler again.
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
        code_ = typed(text.toStdString());
        // If the owner answers "12" to "12a", the field is rewritten to "12". Equal text is left
        // alone, because `setText` would move the cursor to the end.
        if (QString::fromStdString(code_) != field_->text()) field_->setText(QString::fromStdString(code_));
        field_->setAccessibleDescription(spoken(field_->text()));
        update();
    });
}

std::array<std::optional<char>, CodeTiles::count> CodeTiles::digits(const std::string& code) {
    std::array<std::optional<char>, count> out{};
    // Stops at the shorter of the two: "123" fills tiles 0 to 2 and leaves 3 to 5 empty, while a
    // seventh character is dropped.
    for (std::size_t i = 0; i < out.size() && i < code.size(); ++i) out[i] = code[i];
    return out;
}

QString CodeTiles::spoken(const QString& code) {
    QStringList characters;
    for (QChar c : code) characters << QString(c);
    return characters.join(' ');
}

std::optional<int> CodeTiles::ring() const {
    if (!field_->hasFocus() || !isEnabled() || code_.size() >= count) return std::nullopt;
    // The length of the code is also the index of the next empty tile: "123" puts the ring on
    // index 3, the fourth tile.
    return static_cast<int>(code_.size());
}

QRectF CodeTiles::tile(int index) const {
    return QRectF(ringRoom + index * (measures_.tileWidth + gap), ringRoom, measures_.tileWidth, measures_.tileHeight);
}

void CodeTiles::mousePressEvent(QMouseEvent*) { field_->setFocus(Qt::MouseFocusReason); }

void CodeTiles::changeEvent(QEvent* event) {
    // The ring and the digits' ink both depend on the enabled state.
    if (event->type() == QEvent::EnabledChange) update();
    QWidget::changeEvent(event);
}

bool CodeTiles::eventFilter(QObject* watched, QEvent* event) {
    // The ring is drawn by this widget but follows the field's focus, so a focus change there has
    // to repaint here.
    if (watched == field_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) update();
    if (watched == field_ && event->type() == QEvent::Paint) return true;  // the tiles draw it
    if (watched == field_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (submit) submit();
            // Return is consumed even with no `submit` set, so neither the field nor a dialog
            // around it acts on it.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CodeTiles::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ui::Appearance look = ui::Appearances::of(this);
    QFont digitFont = Theme::font(measures_.tileText, QFont::DemiBold);
    digitFont.setStyleHint(QFont::Monospace);
    digitFont.setFamily(QStringLiteral("monospace"));
    painter.setFont(digitFont);
    const auto shown = digits(code_);
    const auto ringAt = ring();
    for (int i = 0; i < count; ++i) {
        const QRectF box = tile(i);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::inkTrack.color(look));
        painter.drawRoundedRect(box, Theme::Radius::control, Theme::Radius::control);
        // With no ring, `ringAt` is empty and equals no index.
        if (ringAt == i) {
            // The ring hugs the tile from outside, half the accent's strength.
            QColor ring = Theme::accent.color(look);
            ring.setAlphaF(ring.alphaF() * 0.5);
            painter.setPen(QPen(ring, ringWidth));
            painter.setBrush(Qt::NoBrush);
            // A pen is centred on its path. Moving the path out by half of 2.5, that is 1.25, puts
            // the ring's inner edge on the tile's edge and its outer edge 2.5 away, within the 3
            // of `ringRoom`. The radius grows by the same amount to keep the corners parallel.
            const double half = ringWidth / 2;
            painter.drawRoundedRect(box.adjusted(-half, -half, half, half), Theme::Radius::control + half,
                                    Theme::Radius::control + half);
        }
        if (!shown[static_cast<std::size_t>(i)]) continue;
        painter.setPen((isEnabled() ? Theme::ink : Theme::inkSecondary).color(look));
        painter.drawText(box, Qt::AlignCenter, QString(QChar::fromLatin1(*shown[static_cast<std::size_t>(i)])));
    }
}

}  // namespace korvel::app::settings
