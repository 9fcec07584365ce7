/*
 * Paints three small widgets by hand: a bar filled to a fraction, a capsule in a circle, and a
 * dashed box that takes clicks, keys and dropped files. Setters and drag events store state and
 * call update(), and paintEvent() draws from that state with colours looked up at each paint. The
 * dashed box keeps no file; it passes the choice or the path to the callbacks given at
 * construction, either of which may be empty.
 */
#include "app/ui/measure_room/measure_room_pieces.h"

#include <algorithm>
#include <cmath>

#include <QDragEnterEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/ui/kit/theme/appearance.h"
#include "app/ui/kit/theme/theme.h"

namespace korvel::app::ui {

namespace {

QColor of(const Theme::Swatch& swatch, const QWidget* widget) { return swatch.color(Appearances::of(widget)); }

}  // namespace

TrackBar::TrackBar(QWidget* parent) : QWidget(parent) { setFixedHeight(4); }

// NaN needs its own test, because it fails every comparison and would pass through std::min. So
// -0.2 and NaN give 0, and 1.7 gives 1.
double TrackBar::clamped(double value) {
    if (std::isnan(value) || value < 0) return 0;
    return std::min(value, 1.0);
}

void TrackBar::setFraction(double value) {
    const double v = clamped(value);
    // Compared after clamping, so going from 1.0 to 1.2 repaints nothing. A fraction of 0.256 is
    // described as 26%.
    if (v == fraction_) return;
    fraction_ = v;
    setAccessibleDescription(QString::number(std::lround(v * 100)) + "%");
    update();
}

void TrackBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF all(rect());
    // Half the height rounds the ends fully: 2 for the fixed height of 4.
    const double r = all.height() / 2;
    painter.setBrush(of(Theme::inkTrack, this));
    painter.drawRoundedRect(all, r, r);
    if (fraction_ <= 0) return;
    painter.setBrush(of(Theme::accentTrack, this));
    painter.drawRoundedRect(QRectF(all.left(), all.top(), all.width() * fraction_, all.height()), r, r);
}

MicPicture::MicPicture(QWidget* parent) : QWidget(parent) { setFixedSize(120, 120); }

void MicPicture::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF circle = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    painter.setPen(QPen(of(Theme::hairline, this), 0.5));
    painter.setBrush(of(Theme::well, this));
    painter.drawEllipse(circle);
    painter.setPen(Qt::NoPen);
    painter.setBrush(of(Theme::accentInk, this));
    const QRectF capsule(rect().center().x() + 0.5 - 7, rect().center().y() + 0.5 - 19, 14, 38);
    // The radius is half the width of 14, which makes both ends half circles.
    painter.drawRoundedRect(capsule, 7, 7);
}

DropZone::DropZone(std::function<void()> choose, std::function<void(const std::string&)> dropped, QWidget* parent)
    : QWidget(parent), choose_(std::move(choose)), dropped_(std::move(dropped)) {
    setFixedHeight(44);
    setAcceptDrops(true);
    // Lets Tab and clicks give it the focus, without which Space and Return would not arrive.
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

void DropZone::setText(const QString& text) {
    text_ = text;
    update();
}

void DropZone::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setBrush(dropping_ ? QBrush(of(Theme::wash, this)) : QBrush(Qt::NoBrush));
    QPen dash(of(dropping_ ? Theme::accentInk.withAlpha(0.72, 1) : Theme::inkTertiary, this), 1);
    // Dashes are measured in pen widths, here 1, so each is 4 long with a gap of 3. Flat caps keep
    // it so; square ones would lengthen every dash by 1.
    dash.setDashPattern({4, 3});
    dash.setCapStyle(Qt::FlatCap);
    dash.setJoinStyle(Qt::MiterJoin);
    painter.setPen(dash);
    painter.drawRoundedRect(box, Theme::Radius::button, Theme::Radius::button);
    painter.setPen(of(Theme::inkSecondary, this));
    painter.setFont(Theme::font(Theme::TextSize::callout));
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, text_);
}

void DropZone::mouseReleaseEvent(QMouseEvent* event) {
    // A press that is dragged off the box and released outside it chooses nothing.
    if (isEnabled() && rect().contains(event->position().toPoint()) && choose_) choose_();
}

void DropZone::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Return) && isEnabled() && choose_) {
        choose_();
        return;
    }
    QWidget::keyPressEvent(event);
}

void DropZone::dragEnterEvent(QDragEnterEvent* event) {
    // Left unaccepted, a drag without URLs brings no drop here, and the highlight stays off.
    if (!event->mimeData()->hasUrls()) return;
    dropping_ = true;
    update();
    event->acceptProposedAction();
}

void DropZone::dragLeaveEvent(QDragLeaveEvent*) {
    dropping_ = false;
    update();
}

void DropZone::dropEvent(QDropEvent* event) {
    // A drop ends the drag without a leave event, so the highlight has to be cleared here as well.
    dropping_ = false;
    update();
    const auto urls = event->mimeData()->urls();
    if (urls.isEmpty()) return;
    event->acceptProposedAction();
    // Only the first URL counts, and only when it names a local file; other files dropped with it
    // are ignored.
    if (urls.front().isLocalFile() && dropped_) dropped_(urls.front().toLocalFile().toStdString());
}

}  // namespace korvel::app::ui
