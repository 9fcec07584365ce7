/*
 * A hand-painted vertical fader for one decibel value, moved by mouse, keys or accessibility
 * actions. The mouse handlers work in track positions, 0 at the bottom and 1 at the top, and steer
 * knob_; send turns its target into decibels and write stores and reports them. nudge goes the
 * other way, writing first and then placing the knob. lastY_ is set while a left press runs, and
 * resetting_ marks a press that began as a double click.
 */
#include "app/ui/panel/vertical_slider.h"

#include <algorithm>
#include <cmath>

#include <QAccessibleWidget>
#include <QGuiApplication>
#include <QLocale>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/client/app_message.h"
#include "app/support/format.h"
#include "app/ui/editor/band_cell_input.h"
#include "app/ui/kit/controls/control_environment.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/kit/theme/shadow_painter.h"

namespace korvel::app {

namespace {

// Rounded to 0.1 dB, halves away from zero.
double tenth(double db) { return std::round(db * 10) / 10; }

// Without an event the keyboard is asked for the modifiers held right now.
bool fineNow(const QInputEvent* event) {
    return ((event ? event->modifiers() : QGuiApplication::queryKeyboardModifiers()) & Qt::ShiftModifier) != 0;
}

// The fader to accessibility: one slider element, its value in decibels, adjusted by
// its increase and decrease actions.
class FaderAccessible final : public QAccessibleWidget {
public:
    explicit FaderAccessible(VerticalSlider* fader) : QAccessibleWidget(fader, QAccessible::Slider) {}
    VerticalSlider* fader() const { return static_cast<VerticalSlider*>(widget()); }
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value) return fader()->spokenValue();
        return QAccessibleWidget::text(kind);
    }
    int childCount() const override { return 0; }
    QStringList actionNames() const override {
        if (!fader()->isEnabled()) return {};
        return {increaseAction(), decreaseAction()};
    }
    void doAction(const QString& name) override {
        // Checked here as well as in actionNames, since an action can be requested by name without
        // the list being read.
        if (!fader()->isEnabled()) return;
        if (name == increaseAction() || name == decreaseAction()) fader()->nudge(name == increaseAction());
    }
};

QAccessibleInterface* faderAccessibleFor(const QString&, QObject* object) {
    if (auto* fader = dynamic_cast<VerticalSlider*>(object)) return new FaderAccessible(fader);
    // Null tells Qt that this factory does not handle the object, so other widgets keep their own
    // interfaces.
    return nullptr;
}

}  // namespace

VerticalSlider::VerticalSlider(QWidget* parent)
    : QWidget(parent), track_(lower, upper, ui::SliderScale::linear, ui::Detents::gain) {
    // A static local is initialised once, so the first fader registers the factory for all later
    // ones. The comma expression just gives it a value.
    static const bool installed = (QAccessible::installFactory(&faderAccessibleFor), true);
    (void)installed;
    setFocusPolicy(Qt::StrongFocus);
    setMinimumWidth(static_cast<int>(2 * inset));
    knob_.view = this;
    knob_.motion = ui::KnobMotion(track_.position(0), track_.marks);
    knob_.onFrame = [this] { update(); };
    knob_.onRest = [this] { update(); };
}

// At least 1, as the mouse handlers divide by it and a widget no taller than 2 * inset would give
// zero or less.
double VerticalSlider::travel() const { return std::max(1.0, height() - 2 * inset); }

// Turns the axis over, as y grows downwards: position 1 lies at `inset`, position 0 at travel() +
// inset.
double VerticalSlider::yOf(double position) const { return (1 - position) * travel() + inset; }

// While the knob is held or gliding the motion decides where it is drawn; at rest value_ does.
double VerticalSlider::shown() const { return knob_.busy() ? knob_.motion.knob : track_.position(value_); }

// For values from outside: it does not call `set`, so following the store causes no write back.
void VerticalSlider::setValue(double db) {
    if (db == value_) return;
    value_ = db;
    update();
}

void VerticalSlider::write(double db) {
    if (db == value_) return;
    // Stored before `set` runs, so if that leads back to setValue with the same number, nothing
    // more happens.
    value_ = db;
    set(db);
    update();
}

// On a detent the detent's own number is written, not one computed back from the position, so it
// stays exact. The comparison is exact too: a target merely near a mark is rounded to a tenth,
// 3.14 becoming 3.1.
void VerticalSlider::send(bool changed) {
    if (!changed) return;
    const double target = knob_.motion.target;
    std::optional<double> detent;
    for (std::size_t i = 0; i < track_.marks.size(); ++i)
        if (track_.marks[i] == target) detent = track_.detents[i];
    write(detent ? *detent : tenth(track_.value(target)));
}

void VerticalSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    knob_.reduceMotion = ui::ControlEnvironment::reduceMotion();
    const bool fine = fineNow(event);
    // setValue leaves the motion alone, so at rest it may be out of date and is rebuilt from
    // value_. A moving knob keeps its motion and is caught where it is.
    if (!knob_.busy()) knob_.motion = ui::KnobMotion(track_.position(value_), track_.marks);
    const double y = event->position().y();
    const bool grabbed = std::abs(y - yOf(shown())) <= inset;
    const double aim = std::clamp(1 - (y - inset) / travel(), 0.0, 1.0);
    const bool changed = knob_.update([&](ui::KnobMotion& m) {
        m.held = true;
        m.fine = fine;
        // Pressing on the knob takes hold of it where it stands, so the value does not jump;
        // pressing elsewhere on the track sends it to that point.
        if (grabbed) {
            m.moved = false;
            m.pointer = m.target = m.knob;
        } else {
            m.moved = true;
            m.pointer = aim;
            m.target = ui::Magnet::aim(aim, m.marks, fine);
        }
    });
    send(changed);
    lastY_ = y;
}

// Qt sends this in place of the second press, so it must set lastY_ itself for the release to be
// handled.
void VerticalSlider::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // A double click sets 0 dB; the rest of the press changes nothing.
    resetting_ = true;
    knob_.reduceMotion = ui::ControlEnvironment::reduceMotion();
    const double zero = track_.position(0);
    knob_.update([&](ui::KnobMotion& m) {
        m.fine = false;
        m.pointer = m.target = zero;
    });
    // Written directly rather than through send, so 0 is stored even if the knob's target did not
    // change.
    write(0);
    lastY_ = event->position().y();
}

void VerticalSlider::mouseMoveEvent(QMouseEvent* event) {
    if (!lastY_ || resetting_) return;
    const bool fine = fineNow(event);
    const double y = event->position().y();
    // Relative to the last event, and positive going up: with a travel of 200, moving up by 20
    // adds 0.1, or 0.025 with Shift.
    const double by = (*lastY_ - y) / travel() * (fine ? 0.25 : 1);
    const bool changed = knob_.update([&](ui::KnobMotion& m) {
        m.fine = fine;
        m.moved = true;
        // The pointer adds up apart from the target, so small movements still count while the
        // target sits on a detent. The clamp keeps it on the track.
        m.pointer = std::clamp(m.pointer + by, 0.0, 1.0);
        m.target = ui::Magnet::aim(m.pointer, m.marks, fine);
    });
    send(changed);
    lastY_ = y;
}

void VerticalSlider::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !lastY_) return;
    // An ordinary release may still move the target, so its result is sent. After a double click
    // the hold just ends, without a write that could replace the 0.
    if (!resetting_) send(knob_.update([](ui::KnobMotion& m) { m.release(); }));
    else knob_.update([](ui::KnobMotion& m) { m.held = false; });
    resetting_ = false;
    lastY_.reset();
}

QString VerticalSlider::spokenValue() const {
    return QString::fromStdString(Format::db(value_, false, QLocale()) + localized(" decibels"));
}

// At the end of the range the clamp returns the current value and write does nothing. The motion
// is then rebuilt at value_, which also drops any glide under way.
void VerticalSlider::nudge(bool up, bool fine) {
    write(std::clamp(ui::BandCellInput::gainStep(value_, up, fine), lower, upper));
    knob_.motion = ui::KnobMotion(track_.position(value_), track_.marks);
}

void VerticalSlider::keyPressEvent(QKeyEvent* event) {
    // Other keys go to QWidget, which leaves them unaccepted so that a parent can use them.
    if (event->key() != Qt::Key_Up && event->key() != Qt::Key_Down) return QWidget::keyPressEvent(event);
    nudge(event->key() == Qt::Key_Up, fineNow(event));
    event->accept();
}

void VerticalSlider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ui::Appearance look = ui::Appearances::of(this);
    const double mid = width() / 2.0, thickness = 4;
    QPainterPath track;
    track.addRoundedRect(QRectF(mid - thickness / 2, inset, thickness, height() - 2 * inset), thickness / 2, thickness / 2);
    p.fillPath(track, ui::Theme::inkTrack.color(look));
    const double zeroY = yOf(track_.position(0)), knobY = yOf(shown());
    QPainterPath fill;
    // Runs from the 0 dB line to the knob; the smaller y is the top, so boosts and cuts use the
    // same code.
    fill.addRoundedRect(QRectF(mid - thickness / 2, std::min(zeroY, knobY), thickness, std::abs(knobY - zeroY)),
                        thickness / 2, thickness / 2);
    p.fillPath(fill, ui::Theme::accentTrack.color(look));
    QPainterPath knob;
    knob.addEllipse(QPointF(mid, knobY), inset, inset);
    ui::paintShadow(p, knob, ui::Theme::ShadowOf::knob);
    // Set after the track, fill and shadow are painted, so dimming a disabled fader affects the
    // knob and not those.
    p.setOpacity(isEnabled() ? 1 : 0.4);
    p.fillPath(knob, ui::Theme::knob.color(look));
    if (hasFocus()) {
        p.setPen(QPen(ui::Theme::accentRing.color(look), 2));
        // The pen is 2 wide and centred on inset + 1, so the ring starts right at the knob's edge.
        p.drawEllipse(QPointF(mid, knobY), inset + 1, inset + 1);
    }
}

}  // namespace korvel::app
