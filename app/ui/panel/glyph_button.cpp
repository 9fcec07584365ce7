/*
 * Keeps the state of an icon button and turns it into paint: the setters ask for a repaint only
 * when a value really changes, look() folds ink, visibility and phase into one look, and
 * paintContent() draws the icon in the colour it is handed.
 */
#include "app/ui/panel/glyph_button.h"

#include <QPainter>
#include <QtMath>

namespace korvel::app {

GlyphButton::GlyphButton(ui::Icon icon, double width, double glyph, QWidget* parent)
    : Control(parent), icon_(icon), width_(width), glyph_(glyph) {}

void GlyphButton::setIcon(ui::Icon icon) {
    if (icon == icon_) return;
    icon_ = icon;
    update();
}

void GlyphButton::setInk(const ui::Theme::Swatch& ink) {
    if (ink == ink_) return;
    ink_ = ink;
    update();
}

void GlyphButton::setShown(bool shown) {
    if (shown == shown_) return;
    shown_ = shown;
    // A hidden button also leaves the Tab order, so the keyboard does not land on something
    // unseen.
    setFocusPolicy(shown ? Qt::StrongFocus : Qt::NoFocus);
    update();
}

void GlyphButton::setTurn(double radians) {
    if (radians == turn_) return;
    turn_ = radians;
    update();
}

// The height never drops under 18: a width of 14 gives 14 by 18, a width of 24 gives 24 by 24.
QSizeF GlyphButton::frameSize() const { return QSizeF(width_, std::max(width_, 18.0)); }

ui::ControlLook GlyphButton::look(const ui::ControlPhase& phase) const {
    ui::ControlLook look;
    look.text = ink_;
    if (phase.enabled && (phase.hovered || phase.pressed)) look.brightness = 1.15;
    look.ring = phase.focused;
    look.opacity = shown_ ? (phase.enabled ? 1.0 : 0.45) : 0.0;
    return look;
}

std::optional<ui::TextLine> GlyphButton::paintContent(QPainter& painter, const QRectF& frame, const QColor& text,
                                                      std::optional<QFont::Weight>, const ui::ControlPhase&) {
    if (!shown_) return std::nullopt;
    painter.save();
    if (turn_ != 0) {
        // QPainter rotates about its origin, so the origin goes to the centre and back again;
        // without that the icon would swing out of place.
        painter.translate(frame.center());
        painter.rotate(qRadiansToDegrees(turn_));
        painter.translate(-frame.center());
    }
    ui::Icons::paint(painter, icon_,
                     QRectF(frame.center().x() - glyph_ / 2, frame.center().y() - glyph_ / 2, glyph_, glyph_), text);
    painter.restore();
    return std::nullopt;
}

}  // namespace korvel::app
