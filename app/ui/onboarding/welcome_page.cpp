/*
 * Builds the first onboarding page around an equalizer graph that animates until the user takes
 * hold of it. Frames ask the tour for the curve at the elapsed time and store it for painting;
 * grabbing a handle copies the curve on show into the user's own, which from then on replaces the
 * tour for good. Each change of name goes out through a callback, which the page connects to the
 * label under the graph.
 */
#include "app/ui/onboarding/welcome_page.h"

#include <algorithm>
#include <cmath>

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>

#include "app/client/app_message.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/onboarding/accent_curve.h"
#include "app/ui/onboarding/onboarding_look.h"

namespace korvel::app::ui {

namespace L = OnboardingLook;

// Heights are widget coordinates, one for each entry of xs, so a smaller number lies higher; the
// middle line is drawn at about 75.
const std::array<WelcomeGraph::Shape, 4> WelcomeGraph::shapes = {{
    {"Warm", {58, 60, 72, 80, 84, 90}},
    {"Bass Boost", {40, 44, 70, 75, 75, 75}},
    {"Vocal Clarity", {82, 80, 72, 60, 64, 76}},
    {"Rock", {50, 54, 78, 84, 62, 56}},
}};

namespace {

// The cycle must equal hold plus morph (1.7 + 0.9 = 2.6), or the curve would jump when the next
// shape takes over.
constexpr double kTourCycle = 2.6, kTourHold = 1.7, kMorph = 0.9;

}  // namespace

// Finds the cycle the time falls in, then holds its shape or blends it into the next, wrapping
// after the last. At 2.15 s the blend is halfway (p = 0.5, e = 0.5), so the first height is 58 +
// (40 - 58) * 0.5 = 49 and the index is still 0; at 3.0 s shape 1 is held.
std::pair<WelcomeGraph::Curve, int> WelcomeGraph::tour(double seconds) {
    // Negative and non-finite times count as the start, which keeps the index below from going
    // negative.
    const double t = std::isfinite(seconds) ? std::max(seconds, 0.0) : 0.0;
    const auto k = static_cast<long long>(std::floor(t / kTourCycle));
    const int n = static_cast<int>(shapes.size());
    const int i = static_cast<int>(k % n), j = (i + 1) % n;
    const double w = t - kTourCycle * static_cast<double>(k);
    if (w <= kTourHold) return {shapes[static_cast<std::size_t>(i)].ys, i};
    const double p = std::min((w - kTourHold) / kMorph, 1.0);
    const double e = p < 0.5 ? 2 * p * p : 1 - (2 - 2 * p) * (2 - 2 * p) / 2;
    Curve out{};
    for (std::size_t m = 0; m < out.size(); ++m) {
        const double a = shapes[static_cast<std::size_t>(i)].ys[m], b = shapes[static_cast<std::size_t>(j)].ys[m];
        out[m] = a + (b - a) * e;
    }
    return {out, i};
}

// Joins the six points with cubic segments. The control points on both sides of an inner point lie
// along the line between its neighbours, so the curve passes through it without a corner. Clamping
// the index repeats the end points where a neighbour is lacking: the first segment's first control
// point is at x = 0 + (60 - 0) / 6 = 10.
QPainterPath WelcomeGraph::curve(const Curve& ys) {
    auto point = [&](int k) {
        const auto at = static_cast<std::size_t>(std::clamp(k, 0, 5));
        return QPointF(xs[at], ys[at]);
    };
    QPainterPath path(point(0));
    for (int i = 1; i <= 5; ++i)
        path.cubicTo(point(i - 1) + (point(i) - point(i - 2)) / 6, point(i) - (point(i + 1) - point(i - 1)) / 6, point(i));
    return path;
}

WelcomeGraph::WelcomeGraph(QWidget* parent) : QWidget(parent) {
    setFixedSize(static_cast<int>(L::graphWidth), static_cast<int>(L::graphHeight));
    setAccessibleName(QString::fromStdString(localized("EQ curve")));
    setAccessibleDescription(QString::fromStdString(localized(shapes[0].name)));
}

void WelcomeGraph::showEvent(QShowEvent*) {
    // Showing the page again neither subscribes twice nor restarts the tour over a curve the user
    // has shaped.
    if (drawn_ || frames_.active()) return;
    frames_ = FrameSource::of(this).subscribe([this](double now) { return frame(now); });
}

bool WelcomeGraph::frame(double now) {
    if (drawn_) return false;
    // Time counts from the first frame, so the first shape gets its full hold.
    if (!start_) start_ = now;
    auto [ys, index] = tour(now - *start_);
    shown_ = ys;
    // The name changes when a shape's hold begins, not while the curve is still moving towards it.
    if (index != index_) {
        index_ = index;
        const QString name = QString::fromStdString(localized(shapes[static_cast<std::size_t>(index)].name));
        setAccessibleDescription(name);
        named(name);
    }
    update();
    return true;
}

void WelcomeGraph::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Appearance look = Appearances::of(this);
    QPainterPath box;
    // The quarter-pixel inset keeps the half-pixel outline, centred on this path, inside the
    // widget.
    box.addRoundedRect(QRectF(0.25, 0.25, L::graphWidth - 0.5, L::graphHeight - 0.5), Theme::Radius::well, Theme::Radius::well);
    painter.fillPath(box, L::boxFill.color(look));
    painter.save();
    painter.setClipPath(box);
    QPainterPath grid;
    for (double x : {76.5, 185.5, 295.5}) {
        grid.moveTo(x, 0);
        grid.lineTo(x, L::graphHeight);
    }
    for (double y : {45.5, 105.5}) {
        grid.moveTo(0, y);
        grid.lineTo(L::graphWidth, y);
    }
    painter.setPen(QPen(L::hairline.color(look), 1));
    painter.drawPath(grid);
    painter.setPen(QPen(L::midLine.color(look), 1));
    painter.drawLine(QPointF(0, 75.5), QPointF(L::graphWidth, 75.5));
    QFont labels = Theme::font(Theme::TextSize::micro);
    labels.setStyleHint(QFont::Monospace);
    labels.setFamily("DejaVu Sans Mono");
    painter.setFont(labels);
    const std::array<std::pair<double, const char*>, 4> marks = {{{5, "20"}, {80, "100"}, {189, "1k"}, {299, "10k"}}};
    for (const auto& [x, text] : marks) painter.drawText(QPointF(x, 144), text);
    const Curve& ys = drawn_ ? *drawn_ : shown_;
    paintAccentCurve(painter, curve(ys), QLineF(0, 75, L::graphWidth, 75), look);
    // Lifts the clip, so handles near the edge and the outline are drawn whole.
    painter.restore();
    painter.setPen(QPen(L::accent.color(look), L::handleStroke));
    painter.setBrush(L::handleFill.color(look));
    for (int i : handles) painter.drawEllipse(QPointF(xs[static_cast<std::size_t>(i)], ys[static_cast<std::size_t>(i)]), 4.5, 4.5);
    painter.setPen(QPen(L::hairline.color(look), 0.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(box);
}

// Takes the first handle within reach, in the order of the list rather than by distance. A press
// during a morph freezes the blended curve as the user's starting point; a press that reaches no
// handle leaves the tour running.
void WelcomeGraph::mousePressEvent(QMouseEvent* event) {
    held_.reset();
    missed_ = false;
    const QPointF at = event->position();
    const Curve from = drawn_ ? *drawn_ : shown_;
    for (int i : handles) {
        const QPointF handle(xs[static_cast<std::size_t>(i)], from[static_cast<std::size_t>(i)]);
        if (std::hypot(handle.x() - at.x(), handle.y() - at.y()) <= L::reach) {
            held_ = i;
            drawn_ = from;
            frames_.cancel();
            setAccessibleDescription(QString::fromStdString(localized("Yours")));
            named(QString::fromStdString(localized("Yours")));
            update();
            return;
        }
    }
    missed_ = true;
}

void WelcomeGraph::mouseMoveEvent(QMouseEvent* event) {
    if (!held_ || !drawn_) return;
    auto& ys = *drawn_;
    const auto i = static_cast<std::size_t>(*held_);
    // The handle takes the pointer's height and keeps its x. The limits apply to the dragged point
    // only.
    ys[i] = std::clamp(event->position().y(), 14.0, 136.0);
    // The outer points have no handles and follow their neighbours: with point 4 at 136 the last
    // one is at 140, and with point 1 at 14 the first is at 12.
    if (*held_ == 4) ys[5] = ys[4] + 4;
    if (*held_ == 1) ys[0] = ys[1] - 2;
    update();
}

void WelcomeGraph::mouseReleaseEvent(QMouseEvent*) { held_.reset(); }

Welcome::Welcome(std::shared_ptr<Onboarding> model_, Executor& main_, QWidget* parent)
    : OnboardingPage(std::move(model_), main_, parent) {
    add(StepTitle{QString::fromStdString(titleOf(OnboardingStep::welcome)),
             QString::fromStdString(localized("Better sound from every app, tuned to what you listen on."))});
    graph_ = new WelcomeGraph(this);
    column->addWidget(graph_, 0, Qt::AlignHCenter);
    column->addSpacing(static_cast<int>(L::labelAbove));
    auto* row = new QHBoxLayout();
    row->setSpacing(0);
    // Starts with the first shape's name because the graph reports only changes, and its index
    // begins at 0.
    auto* name = new PageText(QString::fromStdString(localized(WelcomeGraph::shapes[0].name)), L::text,
                             Theme::font(Theme::TextSize::small, QFont::DemiBold), Qt::AlignLeft, false, this);
    auto* hint = new PageText(QString::fromStdString(localized("Drag a point to shape it")), L::secondary,
                             Theme::font(Theme::TextSize::small), Qt::AlignRight, false, this);
    row->addWidget(name);
    row->addStretch(1);
    row->addWidget(hint);
    column->addLayout(row);
    graph_->named = [name](const QString& shown) { name->setText(shown); };
    addSpring();
    // The action holds its own copy of the model pointer and does not capture the page.
    add(MainAction{QString::fromStdString(localized("Get started")), L::stackAbove, [model = model] { model->getStarted(); }});
}

}  // namespace korvel::app::ui
