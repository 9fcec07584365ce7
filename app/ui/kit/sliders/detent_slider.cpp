/*
 * Ties a knob's motion to a bound value, with two ways in. Pointer input goes through aim(), which
 * changes the motion and has aimed() write the value that belongs to the new target, before the
 * drawn knob gets there. Keys and accessibility go through adjust(), which moves the knob at once
 * and writes the value itself. In the other direction follow() moves the knob to a value changed
 * elsewhere, and it holds back while the knob is held or gliding.
 */
#include "app/ui/kit/sliders/detent_slider.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/ui/kit/controls/chrome.h"
#include "app/ui/kit/controls/control_environment.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/kit/theme/shadow_painter.h"

namespace korvel::app::ui {

namespace {

using Theme::ControlStates::markReach;

constexpr double kHeight = 22;

// Equal within 1e-9, relative to the larger of the two once that reaches 1, so that 16000 and
// 16000.00001 count as the same.
bool same(double a, double b) {
    double scale = std::max(std::abs(a), std::abs(b));
    return std::abs(a - b) <= (scale < 1 ? 1e-9 : 1e-9 * scale);
}

// The lower limit on `v` keeps the logarithm finite for zero and negative values.
double platformOf(double v, SliderScale scale) {
    return scale == SliderScale::log ? std::log2(std::max(v, std::numeric_limits<double>::min())) : v;
}

class SliderAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit SliderAccessible(DetentSlider* slider) : QAccessibleWidget(slider, QAccessible::Slider) {}
    DetentSlider* slider() const { return static_cast<DetentSlider*>(widget()); }
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value) return QString::number(slider()->value());
        return QAccessibleWidget::text(kind);
    }
    QVariant currentValue() const override { return slider()->value(); }
    void setCurrentValue(const QVariant& value) override {
        double target = value.toDouble();
        const auto& o = slider()->options();
        // adjust() starts from the drawn knob, so the difference is taken from there and not from
        // value(). On a log scale with the knob at 1000, a target of 2000 gives a delta of 1, one
        // octave.
        slider()->adjust(platformOf(std::clamp(target, o.lower, o.upper), o.scale) -
                         platformOf(slider()->track().value(slider()->knob().motion.knob), o.scale));
    }
    QVariant maximumValue() const override { return slider()->options().upper; }
    QVariant minimumValue() const override { return slider()->options().lower; }
    QVariant minimumStepSize() const override { return slider()->options().step.value_or(0); }
};

// Tests the object and not the class name: the slider has no Q_OBJECT, so Qt reports it under its
// base's name. Null leaves other widgets to Qt's remaining factories.
QAccessibleInterface* sliderAccessibleFor(const QString&, QObject* object) {
    if (auto* slider = dynamic_cast<DetentSlider*>(object)) return new SliderAccessible(slider);
    return nullptr;
}

}  // namespace

DetentSlider::DetentSlider(Binding<double> value, Options options, QWidget* parent)
    : QWidget(parent), value_(std::move(value)), options_(std::move(options)) {
    // The factory serves the whole process, so the first slider installs it and later ones skip
    // this.
    static const bool installed = (QAccessible::installFactory(&sliderAccessibleFor), true);
    (void)installed;
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    knob_.view = this;
    knob_.onFrame = [this] { update(); };
    // A value changed elsewhere during a glide was passed over by follow(), so it is looked at
    // again once the knob rests.
    knob_.onRest = [this] {
        if (!aiming_) follow();
    };
    knob_.reduceMotion = ControlEnvironment::reduceMotion();
    // The new motion is already at rest and knows the mark it sits on, so this starts no glide and
    // plays no tick.
    knob_.update([&](KnobMotion& m) { m = motionAt(value_.get()); });
}

// Built afresh on each call from the current options. Steps come first, then detents, neither
// sorted nor freed of duplicates; searches settle for the first match. A step of zero or less adds
// nothing, as the loop would not end.
Magnet::Track DetentSlider::track() const {
    std::vector<double> values;
    if (options_.step && *options_.step > 0)
        for (double v = options_.lower; v <= options_.upper + *options_.step / 2; v += *options_.step) values.push_back(v);
    values.insert(values.end(), options_.detents.begin(), options_.detents.end());
    return Magnet::Track(options_.lower, options_.upper, options_.scale, values);
}

KnobMotion DetentSlider::motionAt(double value) const {
    Magnet::Track t = track();
    KnobMotion motion(t.position(value), t.marks);
    // With a step set, a release goes to the nearest mark however far away it is.
    motion.snaps = options_.step.has_value();
    return motion;
}

void DetentSlider::setOptions(Options options) {
    options_ = std::move(options);
    Magnet::Track t = track();
    if (t.marks != knob_.motion.marks) knob_.update([&](KnobMotion& m) { m.marks = t.marks; });
    // The knob stores a position, not a value, so a new range changes what it shows: at 0.5 it
    // means 50 on a range of 0 to 100, but 100 on 0 to 200, where a bound 50 belongs at 0.25.
    follow();
    update();
}

double DetentSlider::platformMinimum() const {
    return platformOf(options_.lower, options_.scale);
}
double DetentSlider::platformMaximum() const {
    return platformOf(options_.upper, options_.scale);
}
// Counts both ends: a range of 0 to 10 with a step of 2.5 gives 4 + 1 = 5 marks. Rounding absorbs
// the error of the division.
int DetentSlider::tickMarks() const {
    if (!options_.step) return 0;
    return static_cast<int>(std::round((options_.upper - options_.lower) / *options_.step)) + 1;
}

void DetentSlider::follow() {
    if (knob_.busy()) return;
    Magnet::Track t = track();
    double shown = t.value(knob_.motion.knob);
    double target = std::clamp(value_.get(), options_.lower, options_.upper);
    // The written value is rounded while the knob is not. A knob resting at 49.7 with 50 written
    // already agrees with its value, and moving it would shift it under the user.
    if (same(options_.round(shown), target) || same(shown, target)) return;
    knob_.update([&](KnobMotion& m) { m.jump(t.position(target)); });
}

QSize DetentSlider::sizeHint() const {
    return QSize(static_cast<int>(120 + 2 * markReach), static_cast<int>(kHeight + 2 * markReach));
}
QSize DetentSlider::minimumSizeHint() const {
    return QSize(static_cast<int>(knobWidth * 2 + 2 * markReach), static_cast<int>(kHeight + 2 * markReach));
}

// The distance in pixels the knob can move. It is at least 1 because positionOf() and
// mouseMoveEvent() divide by it.
double DetentSlider::travel() const {
    return std::max(1.0, width() - 2 * markReach - knobWidth);
}

// Takes `x` as the wished centre of the knob, hence the half knob width, and holds the result
// within the track.
double DetentSlider::positionOf(double x) const {
    return std::clamp((x - markReach - knobWidth / 2) / travel(), 0.0, 1.0);
}

QRectF DetentSlider::knobRect() const {
    double x = markReach + travel() * knob_.motion.knob;
    double y = height() / 2.0 - knobWidth / 2;
    return QRectF(x, y, knobWidth, knobWidth);
}

void DetentSlider::aim(const std::function<void(KnobMotion&)>& change) {
    // With reduced motion, update() can bring the knob to rest before it returns, and so call
    // onRest. The bound value is still the old one then, and follow() would pull the knob back to
    // it; the flag prevents that until aimed() has written.
    aiming_ = true;
    knob_.reduceMotion = ControlEnvironment::reduceMotion();
    bool moved = knob_.update(change);
    aiming_ = false;
    if (moved) aimed(knob_.motion.target);
}

void DetentSlider::aimed(double position) {
    Magnet::Track t = track();
    double v;
    // A target on a mark is an exact copy of it, so plain equality finds it. The detent's own
    // value is then used, because going back through log2 and exp2 could return it slightly off.
    auto exact = std::find(t.marks.begin(), t.marks.end(), position);
    if (exact != t.marks.end())
        v = t.detents[static_cast<std::size_t>(exact - t.marks.begin())];
    else
        v = t.value(position);
    // Detents are exempt from rounding: with rounding to tenths, a detent at 0.71 is written as
    // 0.71 and not 0.7.
    if (std::find(t.detents.begin(), t.detents.end(), v) == t.detents.end())
        v = std::clamp(options_.round(v), options_.lower, options_.upper);
    if (v != value_.get()) value_.set(v);
}

// The reset value is written at once while the knob glides to it, and it is held to the range but
// not rounded.
void DetentSlider::reset() {
    if (!options_.reset) return;
    double r = std::clamp(*options_.reset, options_.lower, options_.upper);
    Magnet::Track t = track();
    knob_.reduceMotion = ControlEnvironment::reduceMotion();
    knob_.update([&](KnobMotion& m) { m.glide(t.position(r)); });
    if (r != value_.get()) value_.set(r);
}

void DetentSlider::adjust(double delta) {
    Magnet::Track t = track();
    // On a log scale an equal delta is an equal ratio: over 20 to 20000, a hundredth of the span
    // takes 1000 to about 1072.
    double current = platformOf(t.value(knob_.motion.knob), options_.scale);
    double raw = std::clamp(current + delta, platformMinimum(), platformMaximum());
    double v = options_.scale == SliderScale::log ? std::exp2(raw) : raw;
    // exp2 can land a hair outside the bounds even though `raw` was within them.
    v = std::clamp(v, options_.lower, options_.upper);
    if (options_.step && *options_.step > 0) {
        double shown = t.value(knob_.motion.knob);
        double k = (v - options_.lower) / *options_.step;
        // Rounds away from the shown value, so that a small delta still moves a whole step. From
        // 10 with a step of 5, a delta of 1 gives 11, k = 2.2, and so 15; a delta of -1 gives 9, k
        // = 1.8, and so 5. The 1e-9 keeps a k just off a whole number from costing an extra step.
        v = std::clamp(options_.lower + *options_.step * (shown < v ? std::ceil(k - 1e-9) : std::floor(k + 1e-9)),
                       options_.lower, options_.upper);
    }
    // The knob takes the unrounded value, so small moves add up. With rounding to whole numbers
    // and moves of 0.1 from 5, the written value stays 5 until the knob passes 5.5.
    knob_.update([&](KnobMotion& m) { m.jump(t.position(v)); });
    double written = std::clamp(options_.round(v), options_.lower, options_.upper);
    if (written != value_.get()) value_.set(written);
    update();
}

void DetentSlider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    Appearance appearance = Appearances::of(this);
    double left = markReach, right = width() - markReach;
    double mid = height() / 2.0;
    double thickness = 4;
    QRectF bar(left, mid - thickness / 2, right - left, thickness);
    p.fillPath(roundedShape(bar, thickness / 2), (isEnabled() ? Theme::inkTrack : Theme::hairline).color(appearance));
    // More than one mark is needed, since the spacing divides by marks - 1.
    if (int marks = tickMarks(); marks > 1) {
        QColor tick = Theme::inkTertiary.color(appearance);
        for (int i = 0; i < marks; ++i) {
            // Ticks stand where the knob's centre comes to rest, so the outer ones lie half a knob
            // in from the bar's ends.
            double x = left + knobWidth / 2 + travel() * i / (marks - 1);
            p.fillRect(QRectF(x - 0.5, mid + knobWidth / 2 - 1, 1, 3), tick);
        }
    }
    QRectF k = knobRect();
    QPainterPath knob;
    knob.addEllipse(k);
    paintShadow(p, knob, Theme::ShadowOf::knob);
    p.setOpacity(isEnabled() ? 1 : 0.4);
    p.fillPath(knob, Theme::knob.color(appearance));
    p.setPen(QPen(Theme::hairline.color(appearance), 0.5));
    p.drawEllipse(k.adjusted(0.25, 0.25, -0.25, -0.25));
    p.setOpacity(1);
    if (ControlEnvironment::focusShown(this)) {
        double w = Theme::ControlStates::ringWidth;
        QPainterPath ring;
        ring.addEllipse(k.adjusted(-w, -w, w, w));
        QPainterPath inner;
        inner.addEllipse(k);
        p.fillPath(ring.subtracted(inner), Theme::accentInk.color(appearance));
    }
}

void DetentSlider::mousePressEvent(QMouseEvent* event) {
    if (!isEnabled() || event->button() != Qt::LeftButton) return;
    bool fine = event->modifiers() & Qt::ShiftModifier;
    QPointF at = event->position();
    lastX_ = at.x();
    // A press on the knob passes no position, so grabbing it off its centre does not shift it.
    if (knobRect().contains(at))
        aim([&](KnobMotion& m) { m.press(std::nullopt, fine); });
    else
        aim([&](KnobMotion& m) { m.press(positionOf(at.x()), fine); });
}

void DetentSlider::mouseMoveEvent(QMouseEvent* event) {
    if (!knob_.motion.held) return;
    double x = event->position().x();
    // Moves are passed on as differences, which lets Shift be pressed or let go in mid-drag
    // without a jump.
    double delta = (x - lastX_) / travel();
    bool fine = event->modifiers() & Qt::ShiftModifier;
    aim([&](KnobMotion& m) { m.drag(delta, fine); });
    lastX_ = x;
}

void DetentSlider::mouseReleaseEvent(QMouseEvent*) {
    // The release after a double click finds nothing held, so it leaves the reset's target alone.
    if (knob_.motion.held) aim([](KnobMotion& m) { m.release(); });
}

void DetentSlider::mouseDoubleClickEvent(QMouseEvent* event) {
    // Only the second click of a pair resets; its press ends any hold the first one left.
    if (!isEnabled() || event->button() != Qt::LeftButton) return;
    if (knob_.motion.held) aim([](KnobMotion& m) { m.release(); });
    reset();
}

void DetentSlider::keyPressEvent(QKeyEvent* event) {
    double span = platformMaximum() - platformMinimum();
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Down: adjust(-span / 100); break;
    case Qt::Key_Right:
    case Qt::Key_Up: adjust(span / 100); break;
    case Qt::Key_PageDown: adjust(-span / 10); break;
    case Qt::Key_PageUp: adjust(span / 10); break;
    // A whole span reaches the bound from anywhere, as adjust() clamps the sum.
    case Qt::Key_Home: adjust(-span); break;
    case Qt::Key_End: adjust(span); break;
    default: QWidget::keyPressEvent(event); return;
    }
}

void DetentSlider::changeEvent(QEvent* event) {
    // A disabled widget gets no mouse events, so the release would not arrive, and a knob left
    // held would keep follow() from acting.
    if (event->type() == QEvent::EnabledChange && !isEnabled() && knob_.motion.held)
        aim([](KnobMotion& m) { m.release(); });
    QWidget::changeEvent(event);
}

void DetentSlider::focusInEvent(QFocusEvent* event) {
    update();
    QWidget::focusInEvent(event);
}
void DetentSlider::focusOutEvent(QFocusEvent* event) {
    update();
    QWidget::focusOutEvent(event);
}

}  // namespace korvel::app::ui
