/*
 * Draws a small laptop whose screen walks through a list of presets, with a pointer, a highlighted
 * row and a graph moving along. While the widget is shown, frame() turns the clock into seconds
 * since its first call, derives the graph, the highlight and the pointer from that one number, and
 * asks for a repaint. Painting reads those members and leaves them alone. picked() and pointerAt()
 * depend on the time alone, so dropped frames do not put them out of step. With reduced motion the
 * picture stands still.
 */
#include "app/ui/onboarding/presets_picture.h"

#include <cmath>

#include <QPainter>

#include "app/client/app_message.h"
#include "app/ui/kit/controls/control_environment.h"
#include "app/ui/kit/motion/motion.h"
#include "app/ui/kit/text/say.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/onboarding/accent_curve.h"
#include "app/ui/onboarding/onboarding_look.h"

namespace korvel::app::ui {

namespace L = OnboardingLook;

namespace {

// Seconds. A row has 2.6, of which the first 1.7 are rest. The pointer's clock runs 0.45 ahead, so
// it sets off at 1.25, and the 0.4 of kGlide are over at 1.65, just before the highlight jumps at
// 1.7.
constexpr double kRowCycle = 2.6, kRowHold = 1.7, kLead = 0.45;
constexpr Motion kGlide = Motion::curve(0.42, 0, 0.58, 1, 0.4);
constexpr double kScreenWidth = L::laptop * 0.86, kScreenHeight = kScreenWidth * 0.625;
constexpr Theme::Swatch kPointerEdge = Theme::swatch(0x2A2927, 1, 0xFAF8F3, 1);
constexpr Theme::Swatch kHighlight = Theme::accentEdge;

// A rectangle with other radii at its top and bottom corners.
QPainterPath roundedTopBottom(const QRectF& r, double top, double bottom) {
    QPainterPath path;
    path.moveTo(r.left() + top, r.top());
    path.lineTo(r.right() - top, r.top());
    path.quadTo(r.right(), r.top(), r.right(), r.top() + top);
    path.lineTo(r.right(), r.bottom() - bottom);
    path.quadTo(r.right(), r.bottom(), r.right() - bottom, r.bottom());
    path.lineTo(r.left() + bottom, r.bottom());
    path.quadTo(r.left(), r.bottom(), r.left(), r.bottom() - bottom);
    path.lineTo(r.left(), r.top() + top);
    path.quadTo(r.left(), r.top(), r.left() + top, r.top());
    path.closeSubpath();
    return path;
}

}  // namespace

// The order is that of the rows, and picked() and pointerAt() return positions in it. Four rows of
// 18 from 7 down end at 79; a fifth would end at 97, past the screen's 95.7, and be clipped.
const std::array<const char*, 4> PresetsPicture::presets = {"Focus", "Video calls", "Late night", "Podcasts"};

PresetsPicture::PresetsPicture(QWidget* parent) : QWidget(parent) {
    setFixedSize(static_cast<int>(L::column), static_cast<int>(L::presetsPictureHeight));
    setAccessibleName(say("Your presets"));
}

// Expects zero or more, as a negative time can give a negative row. At 1.0 it gives row 0 and at
// 1.7 row 1; at 2.6 the next cycle begins with row 1, so the highlight does not jump back. At
// 10.0, 2.2 into the fourth cycle, it wraps to row 0.
int PresetsPicture::picked(double seconds) {
    const double k = std::floor(seconds / kRowCycle);
    const int n = static_cast<int>(presets.size());
    const int row = static_cast<int>(k) % n;
    return seconds - kRowCycle * k >= kRowHold ? (row + 1) % n : row;
}

QPainterPath PresetsPicture::pointer(const QRectF& rect) {
    static const std::array<QPointF, 7> corners = {{{1, 1}, {1, 12.5}, {4.2, 9.6}, {6.4, 14.6}, {8.3, 13.8}, {6.1, 8.9}, {10.4, 8.9}}};
    QPainterPath path;
    for (std::size_t i = 0; i < corners.size(); ++i) {
        // The corners are laid out on a 12 × 16 grid and stretched to `rect`.
        const QPointF at(rect.left() + corners[i].x() * rect.width() / 12, rect.top() + corners[i].y() * rect.height() / 16);
        if (i == 0)
            path.moveTo(at);
        else
            path.lineTo(at);
    }
    path.closeSubpath();
    return path;
}

void PresetsPicture::showEvent(QShowEvent*) {
    if (frames_.active() || ControlEnvironment::reduceMotion()) return;
    frames_ = FrameSource::of(this).subscribe([this](double now) { return frame(now); });
}

// start_ is kept, so when shown again the tour goes on from its first start, with the hidden time
// counted in.
void PresetsPicture::hideEvent(QHideEvent*) { frames_.cancel(); }

double PresetsPicture::pointerAt(double seconds) {
    const double s = seconds + kLead;
    const double k = std::floor(s / kRowCycle);
    const int n = static_cast<int>(presets.size());
    const int from = static_cast<int>(k) % n;
    const double phase = s - kRowCycle * k;
    if (phase < kRowHold) return from;
    const int to = (from + 1) % n;
    // At 1.45 seconds the shifted time is 1.9, so the glide is 0.2 in, half way, and the result is
    // 0.5. From the last row `to` is 0, and the pointer runs back up through the list.
    return from + (to - from) * kGlide.progress(phase - kRowHold);
}

bool PresetsPicture::frame(double now) {
    // Checked here too, since the setting can change while the picture is shown; the last picture
    // then stays.
    if (ControlEnvironment::reduceMotion()) return false;
    if (!start_) start_ = now;
    const double t = now - *start_;
    ys_ = WelcomeGraph::tour(t).first;
    picked_ = picked(t);
    pointerRow_ = pointerAt(t);
    update();
    return true;
}

void PresetsPicture::drawScreen(QPainter& painter, const QRectF& screen) const {
    const Appearance look = Appearances::of(this);
    const QPainterPath shape = roundedTopBottom(screen, L::screenRadius, L::hingeRadius);
    painter.fillPath(shape, L::boxFill.color(look));
    painter.save();
    // Clip before translate: `shape` is in the widget's coordinates and would be shifted
    // otherwise.
    painter.setClipPath(shape);
    painter.translate(screen.topLeft());
    // The list, its divider and the highlighted row.
    painter.setPen(QPen(L::hairline.color(look), 0.5));
    painter.drawLine(QPointF(L::presetList, 0), QPointF(L::presetList, screen.height()));
    for (std::size_t i = 0; i < presets.size(); ++i) {
        const bool on = static_cast<int>(i) == picked_;
        const QRectF row(L::presetListInset.left(), L::presetListInset.top() + static_cast<double>(i) * L::presetRow,
                         L::presetList - L::presetListInset.left() - L::presetListInset.right(), L::presetRow);
        if (on) {
            QPainterPath fill;
            fill.addRoundedRect(row, L::presetRowRadius, L::presetRowRadius);
            painter.fillPath(fill, kHighlight.color(look));
        }
        painter.setFont(Theme::font(Theme::TextSize::micro, on ? QFont::DemiBold : QFont::Normal));
        painter.setPen((on ? L::text : L::secondary).color(look));
        painter.drawText(row.adjusted(L::presetRowInset, 0, -L::presetRowInset, 0), Qt::AlignLeft | Qt::AlignVCenter,
                         say(presets[i]));
    }
    // The mini graph, in the welcome graph's design space.
    const QRectF mini(L::presetList + 4, 14, screen.width() - L::presetList - 8, screen.height() - 28);
    painter.save();
    painter.translate(mini.topLeft());
    // Maps the points and not the painter: the two scales differ, about 0.23 across and 0.45 down,
    // and would thin the pen unevenly.
    const QTransform scale = QTransform::fromScale(mini.width() / L::graphWidth, mini.height() / L::graphHeight);
    painter.setPen(QPen(L::midLine.color(look), 1));
    painter.drawLine(scale.map(QPointF(0, 75)), scale.map(QPointF(L::graphWidth, 75)));
    paintAccentCurve(painter, scale.map(WelcomeGraph::curve(ys_)),
                     QLineF(scale.map(QPointF(0, 75)), scale.map(QPointF(L::graphWidth, 75))), look);
    painter.restore();
    // The pointer.
    const QPainterPath arrow = pointer(QRectF(50, 16 + pointerRow_ * L::presetRow, 11, 15));
    painter.fillPath(arrow, L::text.color(look));
    painter.setPen(QPen(kPointerEdge.color(look), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(arrow);
    painter.restore();
    // The screen's edge, inside it.
    painter.save();
    painter.setClipPath(shape);
    painter.setPen(QPen(L::midLine.color(look), 3));  // half of it falls outside the clip
    painter.drawPath(shape);
    painter.restore();
}

void PresetsPicture::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Appearance look = Appearances::of(this);
    const double middle = width() / 2.0;
    const QRectF screen(middle - kScreenWidth / 2, 0, kScreenWidth, kScreenHeight);
    drawScreen(painter, screen);
    const QRectF base(middle - L::laptop / 2, screen.bottom(), L::laptop, L::base);
    painter.fillPath(roundedTopBottom(base, L::baseTopRadius, L::baseRadius), L::midLine.color(look));
    // Starts near 109.7; the small print gets the height left under the caption and may wrap.
    double y = base.bottom() + L::macCaptionAbove;
    const QFont caption = Theme::font(Theme::TextSize::body, QFont::DemiBold);
    const QFontMetricsF captionMetrics(caption);
    painter.setFont(caption);
    painter.setPen(L::text.color(look));
    painter.drawText(QRectF(0, y, width(), captionMetrics.height()), Qt::AlignHCenter | Qt::AlignTop, say("Your presets"));
    y += captionMetrics.height();
    const QFont small = Theme::font(Theme::TextSize::small);
    painter.setFont(small);
    painter.setPen(L::secondary.color(look));
    painter.drawText(QRectF(0, y, width(), height() - y), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
                     say("On this computer, and your other computers with an account"));
}

}  // namespace korvel::app::ui
