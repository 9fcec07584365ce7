#include "app/ui/measure_room/room_result_graph.h"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QPainter>

#include "app/client/app_message.h"
#include "app/measurement/room_run.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/kit/theme/theme.h"

namespace korvel::app::ui {

namespace {

QFont axisFont() { return Theme::font(Theme::TextSize::caption); }

}  // namespace

RoomResultGraph::RoomResultGraph(QWidget* parent) : QWidget(parent) {
    setFixedHeight(static_cast<int>(plotHeight + frequencyStrip));
    setAccessibleName(legend(std::nullopt));
}

void RoomResultGraph::setCurves(std::optional<MeasureRoom::Curves> curves) {
    curves_ = std::move(curves);
    setAccessibleName(legend(curves_));
    update();
}

QString RoomResultGraph::legend(const std::optional<MeasureRoom::Curves>& curves) {
    const bool measured = curves && !curves->measured.empty(), corrected = curves && !curves->corrected.empty();
    const char* said = measured && corrected ? "Dashed: measured. Solid: after correction."
                       : measured            ? "Dashed: measured."
                       : corrected           ? "Solid: after correction."
                                             : "";
    return *said ? QString::fromStdString(localized(said)) : QString();
}

QRectF RoomResultGraph::plot() const { return QRectF(levelGutter, 0, std::max(0.0, width() - levelGutter), plotHeight); }

std::vector<RoomResultGraph::AxisLabel> RoomResultGraph::axisLabels() const {
    const QFontMetricsF metrics(axisFont());
    const QRectF well = plot();
    std::vector<AxisLabel> out;
    for (double db : {6.0, 0.0, -6.0}) {
        const QString text = db > 0 ? QString::fromUtf8("+%1 dB").arg(db) : db < 0 ? QString::fromUtf8("\u2212%1 dB").arg(-db) : "0 dB";
        const double w = metrics.horizontalAdvance(text), h = metrics.height();
        out.push_back({text, QRectF(well.left() - 4 - w, well.top() + y(db, well.height()) - h / 2, w, h)});
    }
    for (double hz : {100.0, 1000.0, 10000.0}) {
        const QString text = hz >= 1000 ? QString("%1 kHz").arg(hz / 1000) : QString("%1 Hz").arg(hz);
        const double w = metrics.horizontalAdvance(text), h = metrics.height();
        const double centre = well.left() + x(hz, well.width());
        out.push_back({text, QRectF(std::min(centre - w / 2, well.right() - w), well.bottom() + 2, w, h)});
    }
    return out;
}

double RoomResultGraph::x(double hz, double width) { return width * std::log(hz / 20) / std::log(1000.0); }

double RoomResultGraph::y(double db, double height) {
    const double v = std::clamp(db, -12.0, 12.0);
    return height / 2 - (v / 12) * height / 2;
}

QPainterPath RoomResultGraph::line(const std::vector<double>& values, QSizeF size) {
    QPainterPath path;
    const auto& f = RoomRun::frequencies();
    for (std::size_t i = 0; i < values.size() && i < f.size(); ++i) {
        const QPointF p(x(f[i], size.width()), y(values[i], size.height()));
        if (i == 0) path.moveTo(p);
        else path.lineTo(p);
    }
    return path;
}

void RoomResultGraph::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Appearance look = Appearances::of(this);
    painter.setFont(axisFont());
    painter.setPen(Theme::inkSecondary.color(look));
    for (const AxisLabel& label : axisLabels()) painter.drawText(label.box, Qt::AlignCenter, label.text);
    const QRectF well = plot();
    painter.translate(well.topLeft());
    const QRectF all(QPointF(0, 0), well.size());
    QPainterPath shape;
    shape.addRoundedRect(all, Theme::Radius::well, Theme::Radius::well);
    painter.fillPath(shape, Theme::well.color(look));
    painter.setClipPath(shape);
    const double w = all.width(), h = all.height();
    QPen grid(Theme::hairline.color(look), 1);
    grid.setCapStyle(Qt::FlatCap);
    painter.setPen(grid);
    for (double hz : {100.0, 1000.0, 10000.0}) painter.drawLine(QPointF(x(hz, w), 0), QPointF(x(hz, w), h));
    for (double db : {-6.0, 6.0}) painter.drawLine(QPointF(0, y(db, h)), QPointF(w, y(db, h)));
    painter.setPen(QPen(Theme::inkTertiary.color(look), 1));
    painter.drawLine(QPointF(0, h / 2), QPointF(w, h / 2));
    if (curves_) {
        QPen dashed(Theme::inkTertiary.color(look), 1);
        dashed.setDashPattern({3, 3});
        dashed.setCapStyle(Qt::FlatCap);
        dashed.setJoinStyle(Qt::MiterJoin);
        painter.strokePath(line(curves_->measured, all.size()), dashed);
        QPen solid(Theme::accent.color(look), 2.25);
        solid.setCapStyle(Qt::RoundCap);
        solid.setJoinStyle(Qt::RoundJoin);
        painter.strokePath(line(curves_->corrected, all.size()), solid);
    }
    painter.setClipping(false);
    painter.setPen(QPen(Theme::hairline.color(look), 0.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(all.adjusted(0.25, 0.25, -0.25, -0.25), Theme::Radius::well, Theme::Radius::well);
}

}  // namespace korvel::app::ui
