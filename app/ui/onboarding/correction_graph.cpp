/*
 * Plots a preset's response in decibels over a logarithmic frequency grid. setPreset() computes
 * the curve and keeps it in curve_; paintEvent() turns it into points for the current size, so a
 * resize needs no new calculation. The grid lines are placed by x() and the curve by index in
 * points(), and the two match because the values are evenly spaced along that same axis.
 */
#include "app/ui/onboarding/correction_graph.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <QPainter>
#include <QPainterPath>

#include "app/store/curves.h"
#include "app/client/app_message.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/onboarding/accent_curve.h"
#include "app/ui/onboarding/onboarding_look.h"

namespace korvel::app::ui {

namespace L = OnboardingLook;

namespace {
constexpr double kRange = 12;  // dB from the middle to an edge
}  // namespace

CorrectionGraph::CorrectionGraph(QWidget* parent) : QWidget(parent) {
    setFixedHeight(static_cast<int>(L::correctionHeight));
    setMinimumWidth(static_cast<int>(L::column));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(QString::fromStdString(localized("Correction curve")));
}

void CorrectionGraph::setPreset(std::optional<Preset> preset) {
    if (preset == preset_) return;
    preset_ = std::move(preset);
    // Cleared first, so that no preset, or one without channels, leaves no old curve behind.
    curve_.clear();
    if (preset_) {
        const PresetCurves curves = Curves::preset(*preset_, 48000, false);
        if (!curves.channels.empty()) curve_ = curves.channels.front();
    }
    update();
}

// 20 Hz falls on 0, 200 Hz on a third of the width and 20 kHz on the full width. The frequency
// must be above zero for the logarithm.
double CorrectionGraph::x(double hz, double width) { return width * std::log10(hz / 20) / 3; }

std::vector<QPointF> CorrectionGraph::points(const std::vector<double>& db, QSizeF size) {
    std::vector<QPointF> out;
    // With a single value `last` would be 0 and the division below would divide by it; with none,
    // the unsigned size minus one would wrap around.
    if (db.size() < 2) return out;
    const double mid = size.height() / 2;
    const double last = static_cast<double>(db.size() - 1);
    out.reserve(db.size());
    for (std::size_t i = 0; i < db.size(); ++i) {
        const double c = std::clamp(db[i], -kRange, kRange);
        // y grows downwards, so a boost goes up: at a height of 200, +6 dB lands on 50, while +20
        // dB is cut to +12 and lands on 0, the top edge.
        out.emplace_back(static_cast<double>(i) * size.width() / last, mid - c / kRange * mid);
    }
    return out;
}

void CorrectionGraph::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Appearance look = Appearances::of(this);
    const double w = width(), h = height(), mid = h / 2;
    QPainterPath box;
    box.addRoundedRect(QRectF(0.25, 0.25, w - 0.5, h - 0.5), Theme::Radius::well, Theme::Radius::well);
    painter.fillPath(box, L::boxFill.color(look));
    painter.save();
    // Keeps grid, labels and curve within the rounded corners. The restore() below lifts the clip
    // before the border is drawn, which would otherwise lose its outer half.
    painter.setClipPath(box);
    painter.setPen(QPen(L::hairline.color(look), 1));
    for (double hz : {100.0, 1000.0, 10000.0}) painter.drawLine(QPointF(x(hz, w), 0), QPointF(x(hz, w), h));
    painter.setPen(QPen(L::midLine.color(look), 1));
    painter.drawLine(QPointF(0, mid), QPointF(w, mid));
    QFont labels = Theme::font(Theme::TextSize::micro);
    labels.setStyleHint(QFont::Monospace);
    labels.setFamily("DejaVu Sans Mono");
    painter.setFont(labels);
    const std::array<std::pair<double, const char*>, 4> marks = {{{20, "20"}, {100, "100"}, {1000, "1k"}, {10000, "10k"}}};
    for (const auto& [hz, text] : marks) painter.drawText(QPointF(x(hz, w) + 4, h - 6), text);
    const auto at = points(curve_, QSizeF(w, h));
    if (!at.empty()) {
        QPainterPath line(at.front());
        for (std::size_t i = 1; i < at.size(); ++i) line.lineTo(at[i]);
        paintAccentCurve(painter, line, QLineF(0, mid, w, mid), look);
    }
    painter.restore();
    painter.setPen(QPen(L::hairline.color(look), 0.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(box);
}

}  // namespace korvel::app::ui
