/*
 * Draws three kinds of toggle and flips a boolean that lives behind a binding. None of them owns
 * the value: painting, the look and the accessible state read it through isOn(), and activate()
 * writes the opposite back. The base class remembers what it last drew and last followed, so that
 * follow() can skip needless repaints. The switch also holds three animated values, which it
 * steers from inside its own painting; the pill and the tick box draw straight from the current
 * value and phase.
 */
#include "app/ui/kit/controls/toggles.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include "app/ui/kit/controls/buttons.h"
#include "app/ui/kit/controls/control_environment.h"
#include "app/ui/kit/motion/frame_source.h"
#include "app/ui/kit/theme/shadow_painter.h"

namespace korvel::app::ui {

namespace {

constexpr double kPillIcon = 12;

QFont smallFont(const QWidget* widget, QFont::Weight weight) {
    QFont f = widget->font();
    f.setPixelSize(static_cast<int>(Theme::TextSize::small));
    f.setWeight(weight);
    return f;
}

}  // namespace

Toggle::Toggle(Binding<bool> on, QWidget* parent) : Control(parent), on_(std::move(on)) {}

QAccessible::State Toggle::accessibleState() const {
    QAccessible::State state = Control::accessibleState();
    state.checkable = true;
    state.checked = isOn();
    return state;
}

void Toggle::follow() {
    // The value last followed stands in for the drawn one when a picture taken of the
    // toggle (a row fading out, say) drew the new value before it reached the window.
    const bool on = isOn();
    // Both memories must match to skip the repaint. If the value turns true and a grab of the
    // widget paints it, drawnOn_ is true while followedOn_ is still false, so the window is
    // repainted. An empty memory equals neither value, so a first call repaints too.
    const bool same = drawnOn_ == on && followedOn_ == on;
    followedOn_ = on;
    if (!same) update();
}

void Toggle::paintEvent(QPaintEvent* event) {
    drawnOn_ = isOn();
    Control::paintEvent(event);
}

void Toggle::activate() {
    on_.set(!on_.get());
    update();
    onActivate();
}

PillToggle::PillToggle(Binding<bool> on, const QString& label, double padding, QWidget* parent)
    : Toggle(std::move(on), parent), text_(label), padding_(padding) {
    setAccessibleName(label);
}

PillToggle::PillToggle(Binding<bool> on, Icon icon, const QString& name, double padding, QWidget* parent)
    : Toggle(std::move(on), parent), icon_(icon), padding_(padding) {
    setAccessibleName(name);
}

void PillToggle::setPadding(double padding) {
    if (padding_ == padding) return;
    padding_ = padding;
    updateGeometry();
    update();
}

void PillToggle::setIcon(Icon icon) {
    if (icon_ == icon) return;
    icon_ = icon;
    update();
}

QSizeF PillToggle::frameSize() const {
    // The label keeps the width of its bold rendering, so the pill never changes width.
    double label = icon_ ? kPillIcon : QFontMetricsF(smallFont(this, QFont::DemiBold)).horizontalAdvance(text_);
    double dotRoom = icon_ ? 0 : dot + dotGap;
    // A text pill whose bold label is 30.2 wide at padding 9 takes 11 + 30.2 + 18 = 59.2, rounded
    // up to 60; an icon pill at padding 6 takes 12 + 12 = 24. The dot's room is counted while the
    // pill is off too, so lighting it moves nothing.
    return QSizeF(std::ceil(dotRoom + label + 2 * padding_), pillHeight);
}

ControlLook PillToggle::look(const ControlPhase& p, bool on) {
    ControlLook look;
    look.fill.reset();
    look.weight = on ? QFont::DemiBold : QFont::Medium;
    look.borderWidth = 1;
    // A disabled pill returns before hover, press and focus are looked at. On and off then share
    // their text and border colours and differ here by weight alone.
    if (!p.enabled) {
        look.text = Theme::ink;
        look.border = Theme::hairline;
        look.opacity = 0.4;
        return look;
    }
    look.text = on ? Theme::ink : Theme::inkSecondary;
    look.border = on ? Theme::inkSecondary : Theme::hairline;
    look = greyLift(look, p, Theme::inkTertiary, 0.5);
    if (p.hovered && !p.pressed) {
        look.border = Theme::ink;
        look.borderWidth = 1;
    }
    look.ring = p.focused;
    return look;
}

std::optional<TextLine> PillToggle::paintContent(QPainter& painter, const QRectF& frame, const QColor& text,
                                                 std::optional<QFont::Weight> weight, const ControlPhase&) {
    Appearance appearance = this->appearance();
    QRectF inner = frame.adjusted(padding_, 0, -padding_, 0);
    if (icon_) {
        QColor ink = isOn() ? Theme::accentInk.color(appearance) : text;
        Icons::paint(painter, *icon_, QRectF(inner.center().x() - kPillIcon / 2, inner.center().y() - kPillIcon / 2,
                                             kPillIcon, kPillIcon), ink);
        return std::nullopt;
    }
    if (isOn()) {
        QPainterPath dotShape;
        dotShape.addEllipse(QRectF(inner.left(), inner.center().y() - dot / 2, dot, dot));
        painter.fillPath(dotShape, Theme::accentInk.color(appearance));
    }
    painter.setFont(smallFont(this, weight.value_or(QFont::Medium)));
    QRectF label = inner.adjusted(dot + dotGap, 0, 0, 0);
    double bold = QFontMetricsF(smallFont(this, QFont::DemiBold)).horizontalAdvance(text_);
    double plain = QFontMetricsF(painter.font()).horizontalAdvance(text_);
    // The label is laid out in the room of its bold form: with bold 34 and plain 30 it starts 2
    // further right, which keeps it centred as the weight changes. The clamp stops a font whose
    // bold is narrower from pulling the label towards the dot.
    label.setLeft(label.left() + std::max(0.0, (bold - plain) / 2));
    painter.setPen(text);
    return drawLine(painter, label, text_);
}

OnOffSwitch::OnOffSwitch(Binding<bool> on, bool main, const QString& label, QWidget* parent)
    : Toggle(std::move(on), parent), main_(main), label_(label) {}

QSizeF OnOffSwitch::frameSize() const {
    double labelWidth = label_.isEmpty() ? 0 : QFontMetricsF(font()).horizontalAdvance(label_) + Theme::Space::item;
    return QSizeF(std::ceil(labelWidth) + trackWidth, trackHeight);
}

QRectF OnOffSwitch::chromeFrame() const {
    QRectF f = frame();
    return QRectF(f.right() - trackWidth, f.center().y() - trackHeight / 2, trackWidth, trackHeight);
}

// Tests the capsule, not its bounding box: the square corners around the track and the label
// beside it do not count as hits.
bool OnOffSwitch::hits(const QPointF& point) const {
    QPainterPath capsule = roundedShape(chromeFrame(), trackHeight / 2);
    return capsule.contains(point);
}

ControlLook OnOffSwitch::look(const ControlPhase& p) const {
    ControlLook look;
    look.fill.reset();
    look.text = Theme::ink;
    look.opacity = p.enabled ? 1 : 0.4;
    look.ring = p.enabled && p.focused;
    return look;
}

// Runs at each paint of the content, and the repaints it asks for run it again, so an animation is
// started only when its target changes; restarting it on every frame would keep it from arriving.
// The first paint jumps to the current value, so a switch that appears already on does not slide.
void OnOffSwitch::track(const ControlPhase& phase) {
    bool on = isOn();
    bool pressed = phase.pressed;
    bool reduce = ControlEnvironment::reduceMotion();
    double knobWidth = pressed ? Motion::switchKnobPressed : Motion::switchKnob;
    // When on, the left edge gives way to the width: at 38 - 2 - width, a knob of any width ends
    // at 36, so a press moves its inner edge alone.
    double x = on ? trackWidth - inset - knobWidth : inset;
    FrameSource& source = FrameSource::of(this);
    // A frame that comes after the widget has been destroyed finds this pointer null and does
    // nothing.
    QPointer<OnOffSwitch> self(this);
    auto redraw = [self] {
        if (self) self->update();
    };
    if (!shownOn_) {
        knobX_.jump(x);
        knobWidth_.jump(knobWidth);
        track_.jump(on ? 1 : 0);
    } else {
        if (*shownOn_ != on) track_.animate(on ? 1 : 0, Motion::entrance.lasting(0.25), &source, redraw);
        // A change of value outranks a press or release in choosing the pace. Under reduced motion
        // the knob snaps, while the track's colour, started above with its own timing, is not
        // switched to the snap.
        Motion travel = *shownOn_ != on ? Motion::switchTravel
                        : pressed       ? Motion::entrance.lasting(0.06)
                                        : Motion::release;
        if (reduce) travel = Motion::snap;
        if (x != knobX_.target()) knobX_.animate(x, travel, &source, redraw);
        if (knobWidth != knobWidth_.target()) knobWidth_.animate(knobWidth, travel, &source, redraw);
    }
    shownOn_ = on;
    shownPressed_ = pressed;
}

QRectF OnOffSwitch::knobRect() const {
    QRectF track = chromeFrame();
    return QRectF(track.left() + knobX_.value(), track.center().y() - Motion::switchKnob / 2, knobWidth_.value(),
                  Motion::switchKnob);
}

std::optional<TextLine> OnOffSwitch::paintContent(QPainter& painter, const QRectF& frame, const QColor&,
                                                  std::optional<QFont::Weight>, const ControlPhase& phase) {
    // Must come before the animated values are read below: on the first paint it is what puts the
    // knob and the colour in place.
    track(phase);
    Appearance appearance = this->appearance();
    QColor off = Theme::inkTrack.color(appearance);
    QColor onColour = (main_ ? Theme::accent : Theme::accentTicked).color(appearance);
    double t = track_.value();
    QColor track = QColor::fromRgbF(off.redF() + (onColour.redF() - off.redF()) * t,
                                    off.greenF() + (onColour.greenF() - off.greenF()) * t,
                                    off.blueF() + (onColour.blueF() - off.blueF()) * t,
                                    off.alphaF() + (onColour.alphaF() - off.alphaF()) * t);
    painter.fillPath(roundedShape(frame, trackHeight / 2), track);
    QPainterPath knob = roundedShape(knobRect(), Motion::switchKnob / 2);
    paintShadow(painter, knob, Theme::ShadowOf::knob);
    painter.fillPath(knob, Theme::knob.color(appearance));
    return std::nullopt;
}

void OnOffSwitch::paintOver(QPainter& painter, const QRectF& frame, const ControlPhase&) {
    if (label_.isEmpty()) return;
    painter.setFont(font());
    painter.setPen((isEnabled() ? Theme::ink : Theme::inkSecondary).color(appearance()));
    drawLine(painter, QRectF(frame.left(), frame.top(), frame.width() - trackWidth - Theme::Space::item, frame.height()), label_);
}

TickBox::TickBox(Binding<bool> on, const QString& label, QWidget* parent) : Toggle(std::move(on), parent), label_(label) {
    setAccessibleName(label);
}

QSizeF TickBox::frameSize() const {
    QFontMetricsF metrics(font());
    double labelWidth = label_.isEmpty() ? 0 : Theme::Space::item + metrics.horizontalAdvance(label_);
    // The control is as tall as the font when that exceeds the box: a font height of 19.3 gives
    // 20, and chromeFrame() then centres the 15 high box with 2.5 above and below it.
    return QSizeF(std::ceil(side + labelWidth), std::max(side, std::ceil(metrics.height())));
}

QRectF TickBox::chromeFrame() const {
    QRectF f = frame();
    return QRectF(f.left(), f.center().y() - side / 2, side, side);
}

ControlLook TickBox::look(const ControlPhase& p, bool on) {
    ControlLook look;
    look.fill = on ? Theme::accentTicked : Theme::well;
    look.text = Theme::onAccent;
    if (!on) look.border = Theme::inkTertiary;
    // Returns early, so a disabled box neither shrinks, brightens nor shows a focus ring. Below, a
    // press wins over a hover at the same time.
    if (!p.enabled) {
        look.opacity = 0.4;
        return look;
    }
    if (p.pressed) {
        look.brightness = 0.86;
        look.scale = 0.88;
    } else if (p.hovered) {
        look.brightness = 1.07;
    }
    look.ring = p.focused;
    return look;
}

std::optional<TextLine> TickBox::paintContent(QPainter& painter, const QRectF& frame, const QColor& text,
                                              std::optional<QFont::Weight>, const ControlPhase&) {
    if (isOn()) {
        double glyph = Theme::TextSize::micro + 2;
        Icons::paint(painter, Icon::done, QRectF(frame.center().x() - glyph / 2, frame.center().y() - glyph / 2, glyph, glyph),
                     text);
    }
    return std::nullopt;
}

void TickBox::paintOver(QPainter& painter, const QRectF& frame, const ControlPhase&) {
    if (label_.isEmpty()) return;
    painter.setFont(font());
    painter.setPen((isEnabled() ? Theme::ink : Theme::inkSecondary).color(appearance()));
    drawLine(painter, frame.adjusted(side + Theme::Space::item, 0, 0, 0), label_);
}

}  // namespace korvel::app::ui
