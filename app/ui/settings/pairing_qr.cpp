/*
 * Encodes a text as a QR image and shows it in two widgets that share one plate painter. Each
 * widget encodes its text once, when it is built, at 8 pixels a module, and afterwards just scales
 * the stored image to its plate. Neither widget changes size itself: clicks and keys call the
 * callbacks it was given, and the owner creates or removes the grown view. The grown view follows
 * the small one through a weak pointer, so the small one may be deleted first.
 */
#include "app/ui/settings/pairing_qr.h"

#include <algorithm>
#include <memory>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <qrencode.h>

#include "app/ui/kit/theme/theme.h"

namespace korvel::app::settings {

namespace Theme = ui::Theme;

std::optional<QImage> QRCode::image(const std::string& text, int scale) {
    if (text.empty() || scale < 1) return std::nullopt;
    // Version 0 lets the library pick the smallest code that fits. The length is passed along, so
    // the text needs no terminator, and the deleter frees the code on every return path.
    std::unique_ptr<QRcode, void (*)(QRcode*)> code(
        QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0,
                          QR_ECLEVEL_M),
        QRcode_free);
    if (!code) return std::nullopt;
    // The quiet zone counts on both sides: a code 21 modules wide becomes 21 + 8 = 29, which at
    // scale 8 is an image of 232 pixels.
    const int modules = code->width + 2 * quietModules;
    QImage image(modules * scale, modules * scale, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    // The low bit of each data byte says whether the module is dark; the other bits are flags of
    // the library and must be masked off.
    for (int y = 0; y < code->width; ++y)
        for (int x = 0; x < code->width; ++x)
            if (code->data[y * code->width + x] & 1)
                painter.fillRect((x + quietModules) * scale, (y + quietModules) * scale, scale, scale, Qt::black);
    return image;
}

void paintPlate(QPainter& painter, const QRectF& square, const QImage& code, double factor) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath plate;
    const double radius = Theme::Radius::button * factor;
    plate.addRoundedRect(square, radius, radius);
    // The clip stays in force for the image too, so its square corners don't stick out of the
    // rounded plate.
    painter.setClipPath(plate);
    painter.fillPath(plate, Qt::white);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(square, code);
    painter.restore();
}

SmallQR::SmallQR(std::string url, std::function<void()> grow, std::function<bool()> grown, QWidget* parent)
    : QWidget(parent), url_(std::move(url)), code_(QRCode::image(url_, 8)), grow_(std::move(grow)), grown_(std::move(grown)) {
    setFixedSize(static_cast<int>(qrSide), static_cast<int>(qrSide));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setToolTip("Click to make it bigger");
    setAccessibleName(QString("QR code for ") + QString::fromStdString(url_));
    setAccessibleDescription("Click to make it bigger");
}

QSize SmallQR::sizeHint() const { return {static_cast<int>(qrSide), static_cast<int>(qrSide)}; }

void SmallQR::paintEvent(QPaintEvent*) {
    // It vanishes while the grown code shows.
    if (!code_ || (grown_ && grown_())) return;
    QPainter painter(this);
    paintPlate(painter, QRectF(rect()), *code_, 1.0);
}

void SmallQR::mouseReleaseEvent(QMouseEvent* event) {
    // A release outside the widget doesn't count, so the user can back out of a click by dragging
    // away.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) grow_();
}

void SmallQR::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        grow_();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// The side is 110 * 2.9 = 319. In a window 600 wide the largest x is 600 - 319 - 8 = 273, so a
// small code at 400 is pushed back to 273. In a window too narrow for plate and margins the outer
// max wins: the plate stays at 8 and runs past the far edge.
QRectF GrownQR::placed(const QRectF& small, const QSizeF& size) {
    const double side = qrSide * qrGrownFactor;
    const double m = qrGrownMargin;
    const double x = std::max(m, std::min(size.width() - side - m, small.x()));
    const double y = std::max(m, std::min(size.height() - side - m, small.y()));
    return {x, y, side, side};
}

GrownQR::GrownQR(QWidget* window, const SmallQR& from, const std::string& text, std::function<void()> shrink)
    : QWidget(window), from_(&from), code_(QRCode::image(text, 8)), shrink_(std::move(shrink)) {
    setObjectName("settings.grownQR");
    setAccessibleName("QR code, bigger");
    setAccessibleDescription("Click or press Esc to make it smaller");
    setFocusPolicy(Qt::StrongFocus);
    setGeometry(window->rect());
    plate_ = placed(QRectF(from.mapTo(window, QPoint(0, 0)), QSizeF(from.size())), QSizeF(window->size()));
    // No layout manages this overlay, so it watches the window's resizes to keep covering it.
    window->installEventFilter(this);
    raise();
    show();
    setFocus();
}

bool GrownQR::eventFilter(QObject* watched, QEvent* event) {
    // A hidden plate is on its way out: the small code it follows may be going too.
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible()) {
        setGeometry(parentWidget()->rect());
        if (from_)
            plate_ = placed(QRectF(from_->mapTo(parentWidget(), QPoint(0, 0)), QSizeF(from_->size())),
                            QSizeF(parentWidget()->size()));
    }
    return QWidget::eventFilter(watched, event);
}

void GrownQR::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 128));
    if (code_) paintPlate(painter, plate_, *code_, qrGrownFactor);
}

void GrownQR::mouseReleaseEvent(QMouseEvent*) { shrink_(); }

void GrownQR::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        shrink_();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace korvel::app::settings
