/*
 * Chooses and paints the label for the line nearest the pointer. `at` decides on the text and
 * centre without painting, and `draw` sizes a pill around them.
 */
#include "app/ui/graph/line_label.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPainterPath>

#include "app/client/app_message.h"
#include "app/store/curves.h"
#include "app/ui/kit/theme/theme.h"

namespace korvel::app::ui::LineLabel {

std::optional<Shown> at(QPointF pointer, const GraphScale& scale, const std::vector<double>& eq,
                        const std::vector<double>& plugins, const std::string& names) {
    const double w = scale.size.width(), h = scale.size.height(), top = scale.top;
    if (w <= 0 || top <= 0) return std::nullopt;
    const double hz = 20 * std::pow(1000.0, pointer.x() / w);
    const auto i = static_cast<std::size_t>(std::max(0, Curves::index(hz)));
    // A curve too short for this index, or empty, counts as flat at 0 dB.
    const double e = i < eq.size() ? eq[i] : 0;
    const double q = i < plugins.size() ? plugins[i] : 0;
    // Unclamped: a line beyond the range is far from any pointer.
    auto y = [&](double v) { return h * (top - v) / (2 * top); };
    // With a height of 240 and a top of 12, e = 3 and q = 2 put the lines at 90 and 70; a pointer
    // at 75 is 15 and 5 away, so it gets the "EQ + " text.
    const double own = std::abs(pointer.y() - y(e)), with = std::abs(pointer.y() - y(e + q));
    if (own > near && with > near) return std::nullopt;
    // A tie, as where the plugins add 0 dB, goes to the combined line.
    const std::string text = own >= with ? localized("EQ + ") + names : localized("EQ without ") + names;
    // The inner `max` keeps the clamp's bounds in order when the graph is narrower than 100
    // points.
    return Shown{text, QPointF(std::clamp(pointer.x(), 50.0, std::max(w - 50, 50.0)), std::max(pointer.y() - 16, 10.0))};
}

void draw(QPainter& painter, const Shown& label, Appearance appearance) {
    const QFont font = Theme::font(Theme::TextSize::caption);
    const QFontMetricsF metrics(font);
    const QString text = QString::fromStdString(label.text);
    const QSizeF size(metrics.horizontalAdvance(text) + 12, metrics.height() + 4);
    const QRectF box(label.centre - QPointF(size.width() / 2, size.height() / 2), size);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::surface.color(appearance));
    painter.drawRoundedRect(box, size.height() / 2, size.height() / 2);
    painter.setFont(font);
    painter.setPen(Theme::ink.color(appearance));
    painter.drawText(box, Qt::AlignCenter, text);
    painter.restore();
}

}  // namespace korvel::app::ui::LineLabel
