/*
 * Lays out, paints and drives a row of segments whose selection lives outside the control. The
 * control asks picked_ which segment is chosen at each paint and key step, and hands changes to
 * pick_ through pickSegment, so it holds no copy that could go stale. segmentRect is the shared
 * geometry for painting and hit testing, and frameSize has to add up to the same widths. Mouse
 * handlers only move hovered_ and pressed_, which paintContent turns into a phase per segment. A
 * small right-aligned text widget follows, sized for the widest text it may show.
 */
#include "app/ui/kit/controls/segments.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include "app/ui/kit/controls/buttons.h"
#include "app/ui/kit/controls/control_environment.h"
#include "app/ui/kit/motion/frame_source.h"

namespace korvel::app::ui {

Segments::Segments(std::vector<QString> labels, std::function<bool(std::size_t)> picked,
                   std::function<void(std::size_t)> pick, QWidget* parent)
    : Control(parent), labels_(std::move(labels)), picked_(std::move(picked)), pick_(std::move(pick)) {
    // One Chrome per label, at the same index, because paintContent reads chromes_[i] for
    // labels_[i]. The loop uses the member, as the parameter has already been moved from.
    for (std::size_t i = 0; i < labels_.size(); ++i) chromes_.push_back(std::make_unique<Chrome>());
}

QFont Segments::segmentFont(QFont::Weight weight) const {
    QFont f = font();
    f.setPixelSize(static_cast<int>(Theme::TextSize::small));
    f.setWeight(weight);
    return f;
}

QRectF Segments::segmentRect(std::size_t index) const {
    // Each segment keeps the width of its bold label, so a pick never moves its neighbours.
    QFontMetricsF bold(segmentFont(QFont::DemiBold));
    QRectF f = frame();
    double x = f.left() + padding;
    for (std::size_t i = 0; i < labels_.size(); ++i) {
        // With bold labels 30.2 and 20 wide and the frame's left at 0, the widths are 31 + 16 = 47
        // and 36, so the segments start at 2 and 49. frameSize repeats this sum and gets 87;
        // change both together.
        double w = std::ceil(bold.horizontalAdvance(labels_[i])) + 2 * segmentPadding;
        if (i == index) return QRectF(x, f.top() + padding, w, f.height() - 2 * padding);
        x += w;
    }
    // An index past the end gives an empty rectangle, which contains no point.
    return {};
}

QSizeF Segments::frameSize() const {
    QFontMetricsF bold(segmentFont(QFont::DemiBold));
    double w = 2 * padding;
    for (const auto& label : labels_) w += std::ceil(bold.horizontalAdvance(label)) + 2 * segmentPadding;
    return QSizeF(w, fieldHeight);
}

ControlLook Segments::fieldLook(const ControlPhase& p) {
    ControlLook look;
    look.fill = Theme::wash;
    look.text = Theme::inkSecondary;
    look.opacity = p.enabled ? 1 : 0.4;
    look.ring = p.enabled && p.focused;
    return look;
}

ControlLook Segments::segmentLook(const ControlPhase& p, bool picked) {
    ControlLook look;
    look.fill.reset();
    look.text = Theme::ink;
    // The order of the cases matters: a picked segment looks the same hovered or pressed, and a
    // press wins over a hover. A hover alone keeps the full ink without a fill.
    if (picked) {
        look.fill = Theme::inkTrack;
        look.weight = QFont::DemiBold;
        look.shadow = true;
    } else if (p.pressed) {
        look.fill = Theme::inkTrack;
        look.fillOpacity = 0.55;
    } else if (!p.hovered) {
        look.text = Theme::inkSecondary;
    }
    return look;
}

// Points in the padding around the segments give nothing. Neighbours share an edge, and a point
// exactly on it goes to the left one, since the first match wins.
std::optional<std::size_t> Segments::segmentAt(const QPointF& point) const {
    for (std::size_t i = 0; i < labels_.size(); ++i)
        if (segmentRect(i).contains(point)) return i;
    return std::nullopt;
}

void Segments::pickSegment(std::size_t i) {
    if (i < labels_.size()) pick_(i);
    // The new selection is visible only after a repaint, which asks picked_ again.
    update();
}

void Segments::step(int by) {
    if (labels_.empty()) return;
    std::optional<std::size_t> current;
    for (std::size_t i = 0; i < labels_.size(); ++i)
        if (picked_(i)) {
            current = i;
            break;
        }
    // With nothing picked, left starts at the last segment and right at the first.
    if (!current) {
        pickSegment(by < 0 ? labels_.size() - 1 : 0);
        return;
    }
    // Signed arithmetic lets a step left from 0 become -1 and be dropped; unsigned, it would wrap
    // to a huge index. With three labels, a step right from 2 gives 3 and is dropped too.
    long next = static_cast<long>(*current) + by;
    if (next >= 0 && next < static_cast<long>(labels_.size())) pickSegment(static_cast<std::size_t>(next));
}

QString Segments::accessibleValue() const {
    for (std::size_t i = 0; i < labels_.size(); ++i)
        if (picked_(i)) return labels_[i];
    return {};
}

std::optional<TextLine> Segments::paintContent(QPainter& painter, const QRectF&, const QColor&, std::optional<QFont::Weight>,
                                               const ControlPhase& field) {
    auto forced = ControlEnvironment::forced(this);
    // The repaint callback handed to each Chrome may run after this control is gone; the guarded
    // pointer then turns it into a no-op.
    QPointer<Segments> self(this);
    for (std::size_t i = 0; i < labels_.size(); ++i) {
        // A forced phase applies to all segments alike. Otherwise a segment looks pressed only
        // while the pointer is still over the one where the press began. Focus stays false here
        // because fieldLook draws the ring around the whole field.
        ControlPhase phase = forced ? ControlPhase::forced(*forced)
                                    : ControlPhase{hovered_ == i && field.enabled, pressed_ == i && hovered_ == i, false,
                                                   field.enabled};
        Chrome& chrome = *chromes_[i];
        chrome.show(segmentLook(phase, picked_(i)), phase, appearance(), FrameSource::of(this),
                    ControlEnvironment::reduceMotion(), [self] {
                        if (self) self->update();
                    });
        QRectF box = segmentRect(i);
        chrome.paint(painter, box, Theme::Radius::inner, Corners::continuous,
                     [&](QPainter& p, const QColor& text, std::optional<QFont::Weight> weight) {
                         p.setFont(segmentFont(weight.value_or(QFont::Normal)));
                         p.setPen(text);
                         return std::optional<TextLine>(
                             drawLine(p, box.adjusted(segmentPadding, 0, -segmentPadding, 0), labels_[i], Qt::AlignHCenter));
                     });
    }
    return std::nullopt;
}

void Segments::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Left)
        step(-1);
    else if (event->key() == Qt::Key_Right)
        step(1);
    else
        QWidget::keyPressEvent(event);
}

void Segments::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    pressed_ = segmentAt(event->position());
    // Hover is set along with the press, since the pressed look needs both to name the same
    // segment.
    hovered_ = pressed_;
    update();
}

void Segments::mouseMoveEvent(QMouseEvent* event) {
    auto at = segmentAt(event->position());
    if (at != hovered_) {
        hovered_ = at;
        update();
    }
}

void Segments::mouseReleaseEvent(QMouseEvent* event) {
    auto at = segmentAt(event->position());
    // A click counts only if it ends on the segment where it began, so dragging away cancels it.
    // Testing pressed_ first matters: two empty optionals compare equal, and *at would then be
    // read without a value.
    if (pressed_ && at == pressed_ && isEnabled()) pickSegment(*at);
    pressed_.reset();
    update();
}

// pressed_ is kept, so coming back with the button still down shows the press again.
void Segments::leaveEvent(QEvent*) {
    hovered_.reset();
    update();
}

Readout::Readout(QString text, std::vector<QString> widest, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), widest_(std::move(widest)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Readout::setText(QString text) {
    if (text == text_) return;
    text_ = std::move(text);
    // The size policy is fixed, so the layout has to be told to read sizeHint again when the text
    // changes.
    updateGeometry();
    update();
}

void Readout::setInk(Theme::Swatch ink) {
    ink_ = ink;
    update();
}

QSize Readout::sizeHint() const {
    QFontMetricsF metrics(font());
    double w = metrics.horizontalAdvance(text_);
    // Reserved texts set a minimum width, not a limit: a longer current text still widens the
    // hint. Rounding up keeps a fractional width from being cut.
    for (const auto& t : widest_) w = std::max(w, metrics.horizontalAdvance(t));
    return QSize(static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(metrics.height())));
}

void Readout::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(font());
    p.setPen(ink_.color(Appearances::of(this)));
    drawLine(p, QRectF(rect()), text_, Qt::AlignRight);
}

}  // namespace korvel::app::ui
