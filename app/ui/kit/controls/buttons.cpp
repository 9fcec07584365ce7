/*
 * Sizes, styles and draws the labelled buttons and the icon button. Control takes the layout size
 * from frameSize(), and on each paint turns the phase into a look, hands that to its Chrome and
 * gets paintContent() called back with the colour to draw in. The look functions depend on their
 * arguments alone, so a state change needs no more than a repaint. A change of a label or its
 * reserved titles also alters the width and must call updateGeometry().
 */
#include "app/ui/kit/controls/buttons.h"

#include <algorithm>

#include <QFontMetricsF>
#include <QPainter>
#include <QPointer>

#include "app/ui/kit/controls/control_environment.h"
#include "app/ui/kit/motion/frame_source.h"

namespace korvel::app::ui {

using Theme::ControlStates::arrowNudge;

// Called while painting. The first call places x without motion, and later ones start a glide only
// when x differs from the current target; otherwise each repaint during a glide would start it
// again. y is never animated.
QPointF Nudge::offset(double x, double y, QWidget* owner) {
    // Reduced motion drops y as well as x, and parks x_ at 0 so that no old shift is left over.
    if (ControlEnvironment::reduceMotion()) {
        x_.jump(0);
        return QPointF(0, 0);
    }
    if (!shown_) {
        shown_ = true;
        x_.jump(x);
    } else if (x != x_.target()) {
        // The guarded pointer turns a frame that arrives after the owner is destroyed into a
        // no-op.
        QPointer<QWidget> self(owner);
        x_.animate(x, Motion::entrance, &FrameSource::of(owner), [self] {
            if (self) self->update();
        });
    }
    return QPointF(x_.value(), y);
}

TextLine drawLine(QPainter& painter, const QRectF& box, const QString& text, Qt::Alignment align) {
    QFontMetricsF metrics(painter.font());
    // The half point of slack keeps a label whose box is exactly its own measured width from being
    // elided by rounding.
    QString shown = oneLine(text, painter.font(), box.width() + 0.5);
    double width = metrics.horizontalAdvance(shown);
    double left = align & Qt::AlignHCenter ? box.center().x() - width / 2 : align & Qt::AlignRight ? box.right() - width : box.left();
    // Centres the span from ascent to descent: with ascent 12, descent 4 and the box centre at 20,
    // the baseline is 24 and the text covers 12 to 28.
    double baseline = box.center().y() + (metrics.ascent() - metrics.descent()) / 2;
    painter.drawText(QPointF(left, baseline), shown);
    return TextLine{left, left + width, baseline};
}

ActionButton::ActionButton(Kind kind, const QString& label, double height, bool arrow, QWidget* parent)
    : Control(parent), kind_(kind), text_(label), height_(height), arrow_(arrow) {
    setAccessibleName(label);
}

void ActionButton::setText(const QString& text) {
    text_ = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

// The titles are only measured in labelWidth(), never drawn, so a new layout is enough.
void ActionButton::reserve(std::vector<QString> titles) {
    reserved_ = std::move(titles);
    updateGeometry();
}

void ActionButton::setDestructive(bool destructive) {
    destructive_ = destructive;
    update();
}

// The busy text is compared after the arrow's room is added, because it replaces label and arrow
// together. With a widest title of 72 and 20 for the arrow the result is 92; a busy text of 80
// leaves that alone, one of 100 raises it to 100.
double ActionButton::labelWidth(const QFont& font) const {
    QFontMetricsF metrics(font);
    double width = metrics.horizontalAdvance(text_);
    for (const QString& title : reserved_) width = std::max(width, metrics.horizontalAdvance(title));
    if (arrow_) width += Theme::Space::item + font.pixelSize();
    if (auto busy = ControlEnvironment::busy(this)) width = std::max(width, metrics.horizontalAdvance(*busy));
    return width;
}

QSizeF ActionButton::frameSize() const {
    QFont semibold = font();
    // Must match the weight the look functions set for this kind; measuring in a lighter one could
    // make the button too narrow and elide its label.
    semibold.setWeight(kind_ == Kind::main ? QFont::DemiBold : QFont::Medium);
    // Rounded up before padding: a label of 60.3 in a button 28 high gives 61 + 24 = 85.
    return QSizeF(std::ceil(labelWidth(semibold)) + 2 * padding(height_), height_);
}

ControlLook ActionButton::mainLook(const ControlPhase& p) {
    ControlLook look;
    look.weight = QFont::DemiBold;
    // Disabled returns early, leaving nudge, ring, glow and scale at their defaults.
    if (!p.enabled) {
        look.fill = Theme::wash;
        look.text = Theme::inkSecondary;
        return look;
    }
    look.fill = Theme::accent;
    look.text = Theme::onAccent;
    // Pressed is tested before hovered because a pressed control is normally hovered too.
    look.brightness = p.pressed ? 0.9 : p.hovered ? 1.1 : 1;
    look.scale = p.pressed ? 0.98 : 1;
    look.nudge = p.hovered || p.pressed ? arrowNudge : 0;
    look.outsideRing = p.focused;
    look.glow = p.hovered && !p.pressed;
    return look;
}

ControlLook ActionButton::controlLook(const ControlPhase& p, bool destructive) {
    ControlLook look;
    look.fill = Theme::wash;
    look.weight = QFont::Medium;
    // A disabled destructive button loses its error colour.
    if (!p.enabled) {
        look.text = Theme::inkSecondary;
        return look;
    }
    look.text = destructive ? Theme::error : Theme::ink;
    look.scale = p.pressed ? 0.98 : 1;
    look.nudge = p.hovered || p.pressed ? arrowNudge : 0;
    look.outsideRing = p.focused;
    return greyLift(look, p, Theme::inkTertiary, 0.5);
}

ControlLook ActionButton::outlineLook(const ControlPhase& p) {
    ControlLook look;
    look.weight = QFont::Medium;
    look.borderWidth = 1;
    if (!p.enabled) {
        look.text = Theme::inkSecondary;
        look.border = Theme::hairline;
        return look;
    }
    look.text = Theme::ink;
    // Focus outranks hover here. The border itself thickens into the focus mark, so this look sets
    // no outside ring.
    look.border = p.focused ? Theme::selectedInk : p.hovered || p.pressed ? Theme::accentInk : Theme::hairline;
    look.borderWidth = p.focused ? Theme::ControlStates::actionRingWidth : 1;
    look.scale = p.pressed ? 0.98 : 1;
    look.nudge = p.hovered || p.pressed ? arrowNudge : 0;
    return look;
}

ControlLook ActionButton::look(const ControlPhase& phase) const {
    switch (kind_) {
    case Kind::main: return mainLook(phase);
    case Kind::control: return controlLook(phase, destructive_);
    case Kind::outline: return outlineLook(phase);
    }
    return {};
}

std::optional<TextLine> ActionButton::paintContent(QPainter& painter, const QRectF& frame, const QColor& text,
                                                   std::optional<QFont::Weight>, const ControlPhase&) {
    QRectF inner = frame.adjusted(padding(height_), 0, -padding(height_), 0);
    QFontMetricsF metrics(painter.font());
    double glyph = painter.font().pixelSize();
    // The busy text is centred over the whole inner width, and the arrow is neither drawn nor
    // moved.
    if (auto busy = ControlEnvironment::busy(this)) return drawLine(painter, inner, *busy, Qt::AlignHCenter);
    double arrowRoom = arrow_ ? Theme::Space::item + glyph : 0;
    // The label gives way before the arrow does: with 100 inside, 24 for the arrow and a label of
    // 90, the label is elided to 76 and the pair fills the width exactly.
    double textWidth = std::min(metrics.horizontalAdvance(text_), inner.width() - arrowRoom);
    double left = inner.center().x() - (textWidth + arrowRoom) / 2;
    TextLine line = drawLine(painter, QRectF(left, inner.top(), textWidth, inner.height()), text_);
    if (arrow_) {
        // Control shows the look before painting, so this nudge belongs to the current phase. Only
        // the arrow shifts; the returned line, and with it any underline, stays with the label.
        QPointF shift = nudge_.offset(chrome().look().nudge, 0, this);
        QRectF box(left + textWidth + Theme::Space::item, inner.center().y() - glyph / 2, glyph, glyph);
        Icons::paint(painter, Icon::go, box.translated(shift), text);
    }
    return line;
}

IconButton::IconButton(Icon icon, std::optional<double> side, Theme::Swatch ink, QWidget* parent)
    : Control(parent), icon_(icon), side_(side), ink_(ink) {
    setAccessibleName(QString::fromUtf8(Icons::name(icon).data(), static_cast<int>(Icons::name(icon).size())));
}

void IconButton::setIcon(Icon icon) {
    icon_ = icon;
    update();
}

// Without a side the button shrinks to its 16 point glyph.
QSizeF IconButton::frameSize() const {
    double side = side_.value_or(glyph);
    return QSizeF(side, side);
}

ControlLook IconButton::look(const ControlPhase& p, const Theme::Swatch& ink) {
    ControlLook look;
    look.fill = Theme::wash;
    look.text = ink;
    look.weight = QFont::Normal;
    look = liftOrDim(look, p);
    // Set after liftOrDim so that this value holds whatever that call put there.
    look.ring = p.enabled && p.focused;
    return look;
}

std::optional<TextLine> IconButton::paintContent(QPainter& painter, const QRectF& frame, const QColor& text,
                                                 std::optional<QFont::Weight>, const ControlPhase&) {
    // The glyph keeps its size whatever the side: a side of 28 leaves 6 points around it. With no
    // text there is no line to underline.
    QRectF box(frame.center().x() - glyph / 2, frame.center().y() - glyph / 2, glyph, glyph);
    Icons::paint(painter, icon_, box, text);
    return std::nullopt;
}

}  // namespace korvel::app::ui
