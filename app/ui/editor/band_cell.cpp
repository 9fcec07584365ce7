/*
 * Turns mouse, wheel, key and typed input into calls on a `BandCellInput` and paints the state of
 * that model. A gesture answers an optional new value, which `give` hands to the owner's `set`;
 * `value_` changes only when the owner calls `setValue`, so an owner that ignores `set` keeps the
 * old readout. A press fills `lastX_`, and moves and releases do nothing without it. Typing runs
 * beside this: `beginTyping` lays a line edit over the readout, `commit` or `endTyping` closes it,
 * and `typing_` decides which of the field's events count.
 */
#include "app/ui/editor/band_cell.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "app/client/app_message.h"
#include "app/ui/kit/controls/control_environment.h"
#include "app/ui/kit/theme/appearance.h"

namespace korvel::app::ui {

namespace {

// `qMargin` is the extra room at each end of the Q track: a bell drawing 12 wide fits there with 2
// to spare on either side.
constexpr double insetTop = 6, insetSide = 8, insetBottom = 2, qMargin = 16;
constexpr Theme::Swatch litTick = Theme::swatch(Theme::lime, 0.72, Theme::ember, 1);
constexpr Theme::Swatch gainFill = Theme::swatch(Theme::lime, 0.52, Theme::ember, 0.72);
constexpr Theme::Swatch labelInk = Theme::inkSecondary;

QFont readoutFont() { return Theme::font(Theme::TextSize::callout); }
QFont labelFont() { return Theme::font(Theme::TextSize::caption); }

}  // namespace

BandCell::BandCell(BandCellKind kind, QWidget* parent) : QWidget(parent), input_(kind) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::SizeHorCursor);
    input_.knob.view = this;
    input_.knob.onFrame = [this] { update(); };
    // The caption for frequency is the short "Freq", so the accessible name takes the whole word;
    // the other kinds reuse their caption.
    setAccessibleName(QString::fromStdString(kind == BandCellKind::frequency ? localized("Frequency") : BandCellKinds::label(kind)));
    field_ = new QLineEdit(this);
    field_->hide();
    field_->setAlignment(Qt::AlignRight);
    field_->setFont(readoutFont());
    field_->installEventFilter(this);
    // `textEdited` fires for the user's edits but not for `setText`, so filling the field in
    // `beginTyping` does not count as an edit.
    QObject::connect(field_, &QLineEdit::textEdited, this, [this] { edited_ = true; });
}

QSize BandCell::sizeHint() const {
    const QFontMetricsF metrics(readoutFont());
    // Rounded up, so a fractional font height does not cost the track its last row of pixels.
    return QSize(150, static_cast<int>(std::ceil(insetTop + metrics.height() + trackHeight + insetBottom)));
}

// Does not call `set`, so an owner may answer each `set` with `setValue` without a loop; an equal
// value returns before any repaint.
void BandCell::setValue(double value) {
    if (value == value_) return;
    value_ = value;
    setAccessibleDescription(QString::fromStdString(BandCellKinds::text(kind(), value, QLocale())));
    update();
}

QRectF BandCell::readoutFrame() const {
    const QFontMetricsF metrics(readoutFont());
    double widest = 0;
    // Measures the kind's widest texts, not the current one, so the frame, which is also the click
    // area for typing, stays put while the value changes.
    for (const auto& t : BandCellKinds::widest(kind(), QLocale())) widest = std::max(widest, metrics.horizontalAdvance(QString::fromStdString(t)));
    return QRectF(width() - insetSide - widest, insetTop, widest, metrics.height());
}

QRectF BandCell::trackFrame() const {
    const double top = insetTop + QFontMetricsF(readoutFont()).height();
    const double margin = kind() == BandCellKind::q ? qMargin : 0;
    // In a cell 150 wide the track is 150 - 16 = 134 wide, and for Q 134 - 32 = 102. Drags are
    // measured against this width too.
    return QRectF(insetSide + margin, top, width() - 2 * insetSide - 2 * margin, trackHeight);
}

void BandCell::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Appearance a = Appearances::of(this);
    p.setOpacity(isEnabled() ? 1 : 0.4);
    const QRectF cell = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    p.setPen(QPen(Theme::hairline.color(a), 0.5));
    p.setBrush(Theme::well.color(a));
    p.drawRoundedRect(cell, Theme::Radius::control, Theme::Radius::control);

    // Caption and readout.
    const QRectF readout = readoutFrame();
    p.setFont(labelFont());
    p.setPen(labelInk.color(a));
    p.drawText(QRectF(insetSide, insetTop, readout.left() - insetSide - 4, readout.height()), Qt::AlignLeft | Qt::AlignVCenter,
               QString::fromStdString(BandCellKinds::label(kind())));
    if (!typing_) {
        p.setFont(readoutFont());
        p.setPen(Theme::ink.color(a));
        p.drawText(readout, Qt::AlignRight | Qt::AlignVCenter, QString::fromStdString(BandCellKinds::text(kind(), value_, QLocale())));
    }

    // Track, ticks, fill and knob.
    const QRectF track = trackFrame();
    // `k` is the knob's place from 0 to 1. It can differ from the place of `value_`, as the knob
    // keeps its spot between rounded values.
    const double w = track.width(), k = input_.drawn(value_);
    // From here x runs from 0 to `w` along the track, and y 10 is its middle, half of
    // `trackHeight`.
    p.translate(track.topLeft());
    // The ring is for keyboard focus only; `clicked_` hides it when the pointer brought the focus.
    if (hasFocus() && !clicked_ && isEnabled()) {
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::accentRing.color(a));
        p.drawRoundedRect(QRectF(-3, 6, w + 6, 8), 4, 4);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::inkTrack.color(a));
    p.drawRoundedRect(QRectF(0, 9, w, 2), 1, 1);
    const auto lit = input_.lit(value_);
    const auto& marks = BandCellKinds::track(kind()).marks;
    for (std::size_t i = 0; i < marks.size(); ++i) {
        const bool on = lit == i;
        QColor tick = on ? litTick.color(a) : Theme::inkTertiary.color(a);
        tick.setAlphaF(tick.alphaF() * (on ? 1.0f : 0.45f));
        // A lit tick grows from 8 to 10.4, centred on y 10, unless motion is reduced.
        const double h = on && !ControlEnvironment::reduceMotion() ? 8 * 1.3 : 8;
        p.fillRect(QRectF(w * marks[i] - 0.5, 10 - h / 2, 1, h), tick);
    }
    if (kind() == BandCellKind::gain) {
        // The bar runs between the middle and the knob on either side: `k` 0.75 fills 0.5 to 0.75
        // of the width, `k` 0.25 fills 0.25 to 0.5.
        p.setBrush(gainFill.color(a));
        p.drawRoundedRect(QRectF(std::min(k, 0.5) * w, 9, std::abs(k - 0.5) * w, 2), 1, 1);
    }
    if (kind() == BandCellKind::q) {
        // A broad bell on the left, a sharp peak on the right.
        QPen glyph(labelInk.color(a), 1.2, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
        p.setPen(glyph);
        p.setBrush(Qt::NoBrush);
        QPainterPath wide(QPointF(0, 7));
        wide.cubicTo(3, 7, 3, 1.5, 6, 1.5);
        wide.cubicTo(9, 1.5, 9, 7, 12, 7);
        QPainterPath narrow(QPointF(0, 7));
        narrow.lineTo(4.5, 7);
        narrow.cubicTo(5.5, 7, 5.4, 1, 6, 1);
        narrow.cubicTo(6.6, 1, 6.5, 7, 7.5, 7);
        narrow.lineTo(12, 7);
        p.drawPath(wide.translated(-qMargin + 2, 6));
        p.drawPath(narrow.translated(w + 2, 6));
        // The knob is filled without an outline, so the glyphs' pen must be put away first.
        p.setPen(Qt::NoPen);
    }
    const double grow = pressed_ && !ControlEnvironment::reduceMotion() ? 1.14 : 1;
    const QPointF centre(w * k, 10);
    p.setBrush(QColor(0, 0, 0, 77));
    p.drawEllipse(centre + QPointF(0, 1), knobSize / 2 * grow, knobSize / 2 * grow);
    p.setBrush(Theme::knob.color(a));
    p.drawEllipse(centre, knobSize / 2 * grow, knobSize / 2 * grow);
}

void BandCell::give(std::optional<double> next) {
    // A drag can answer the value already shown when its move is lost in rounding, so equal values
    // are dropped here.
    if (next && *next != value_) set(*next);
    // Repaints even without a new value, because the knob may have moved within one rounding step.
    update();
}

void BandCell::press(QMouseEvent* event, int clicks) {
    if (event->button() != Qt::LeftButton) return;
    pressAt_ = event->position();
    // Set before the readout check: the release needs it there too, to tell a click from a slide.
    lastX_ = event->position().x();
    onReadout_ = readoutFrame().contains(event->position());
    if (onReadout_) return;
    clicked_ = true;
    pressed_ = isEnabled();
    // Paired through `pressed_` with the `held(false)` in `mouseReleaseEvent`; a press on the
    // readout sends neither.
    if (pressed_) held(true);
    input_.knob.reduceMotion = ControlEnvironment::reduceMotion();
    give(input_.press(value_, event->modifiers() & Qt::ShiftModifier, clicks, reset_));
}

void BandCell::mousePressEvent(QMouseEvent* event) {
    // Offers the typed text to the owner before the press below reads `value_`.
    if (typing_) commit();
    setFocus(Qt::MouseFocusReason);
    // The focus came from the pointer, on the readout as on the track: no ring.
    clicked_ = true;
    press(event, 1);
}

// Qt sends this event in place of the second press, so the click count of 2 comes only from here.
void BandCell::mouseDoubleClickEvent(QMouseEvent* event) { press(event, 2); }

void BandCell::mouseMoveEvent(QMouseEvent* event) {
    if (!lastX_) return;
    // Passes the distance since the last event, not since the press, so `lastX_` must follow each
    // move.
    if (!onReadout_)
        give(input_.drag(event->position().x() - *lastX_, trackFrame().width(), event->modifiers() & Qt::ShiftModifier));
    lastX_ = event->position().x();
}

void BandCell::mouseReleaseEvent(QMouseEvent* event) {
    if (!lastX_ || event->button() != Qt::LeftButton) return;
    const QPointF moved = event->position() - pressAt_;
    if (onReadout_) {
        // Less than 3 points of travel on both axes counts as a click; a longer slide off the
        // readout opens nothing.
        if (std::abs(moved.x()) < 3 && std::abs(moved.y()) < 3) beginTyping();
    } else {
        give(input_.release());
        if (pressed_) held(false);
    }
    lastX_.reset();
    pressed_ = onReadout_ = false;
    update();
}

void BandCell::wheelEvent(QWheelEvent* event) {
    if (typing_ || !isEnabled() || !input_.enabled) {
        // An ignored wheel event goes on to the parent, so a scrolling area around the cell can
        // still use it.
        event->ignore();
        return;
    }
    input_.knob.reduceMotion = ControlEnvironment::reduceMotion();
    const bool precise = !event->pixelDelta().isNull();
    // One notch of a common wheel is 120 angle units and becomes 1, while pixel deltas pass
    // unchanged; `precise` tells the model which scale it gets.
    const QPoint d = precise ? event->pixelDelta() : event->angleDelta() / 120;
    const double delta = std::abs(d.x()) > std::abs(d.y()) ? d.x() : d.y();
    give(input_.scroll(value_, delta, precise));
    event->accept();
}

void BandCell::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key != Qt::Key_Left && key != Qt::Key_Right && key != Qt::Key_Up && key != Qt::Key_Down) {
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && isEnabled()) {
            beginTyping();
            return;
        }
        QWidget::keyPressEvent(event);
        return;
    }
    // An arrow key brings the ring back even when a click gave the focus.
    clicked_ = false;
    input_.knob.reduceMotion = ControlEnvironment::reduceMotion();
    give(input_.step(value_, key == Qt::Key_Right || key == Qt::Key_Up, event->modifiers() & Qt::ShiftModifier));
}

void BandCell::focusOutEvent(QFocusEvent* event) {
    clicked_ = false;
    QWidget::focusOutEvent(event);
    update();
}

void BandCell::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) {
        // The model refuses new values by its own flag, so that flag has to follow the widget's
        // state.
        input_.enabled = isEnabled();
        if (!isEnabled() && typing_) endTyping();
    }
    QWidget::changeEvent(event);
}

void BandCell::beginTyping() {
    if (!isEnabled()) return;
    field_->setText(QString::fromStdString(BandCellKinds::text(kind(), value_, QLocale())));
    edited_ = false;
    typing_ = true;
    // The field reaches 24 points further left than the readout, as typed text may be longer; the
    // right edge stays in line.
    const QRectF r = readoutFrame().adjusted(-24, -1, 0, 1);
    field_->setGeometry(r.toAlignedRect());
    field_->show();
    field_->selectAll();
    // The field takes the focus, which clears `clicked_`; it comes back with the focus.
    typingClicked_ = clicked_;
    field_->setFocus(Qt::OtherFocusReason);
    update();
}

void BandCell::commit() {
    if (!typing_) return;
    const std::string text = field_->text().toStdString();
    const bool edited = edited_;
    // Typing ends before the value goes out, so code run by `set` already finds `field()` null.
    endTyping();
    give(input_.type(text, value_, edited, QLocale()));
}

void BandCell::endTyping() {
    // Cleared before `hide`, which takes the focus from the field: with `typing_` still true the
    // filter would commit on that loss, even after Escape.
    typing_ = false;
    field_->hide();
    update();
}

void BandCell::refocus() {
    setFocus(Qt::OtherFocusReason);
    // Restored after `setFocus`, since losing the focus clears `clicked_`.
    clicked_ = typingClicked_;
    update();
}

bool BandCell::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_ && typing_) {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                commit();
                refocus();
                // Return is consumed here; passed on, it could also reach the cell and open the
                // field again.
                return true;
            }
            if (key->key() == Qt::Key_Escape) {
                endTyping();
                refocus();
                return true;
            }
        } else if (event->type() == QEvent::FocusOut) {
            // A menu opening over the window (the Edit menu) leaves the typing as it is.
            if (static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) commit();
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace korvel::app::ui
