/*
 * Draws a rounded panel with its own shadow in a translucent window, and opens or closes it from
 * the status item's clicks. The window reports Escape and deactivation through callbacks that the
 * owning panel object binds to its `close`. Opening places the window first, and both directions
 * ignore a call that would change nothing, which keeps the counts and hooks in step with
 * visibility.
 */
#include "app/desktop/menu_bar_panel.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

namespace korvel::app {

PanelWindow::PanelWindow() {
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowTitle("korvel");
    setFixedSize(kContentWidth + 2 * kShadowRoom, kHeight);
}

void PanelWindow::setStatus(const std::string& line) {
    status_ = line;
    update();
}

void PanelWindow::setDark(bool dark) {
    dark_ = dark;
    update();
}

void PanelWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // With the constants as set, a 420 by 272 rectangle at (24, 4) in a 468 by 300 window; the
    // margin below it is for the shadow.
    QRectF content(kShadowRoom, 4, kContentWidth, height() - 4 - kShadowRoom);
    // A soft shadow below the content: a few widening, fading outlines.
    for (int ring = 1; ring <= 8; ++ring) {
        // Each ring is shifted 6 px down, so ring 8 reaches 14 px below the content but only 2 px
        // above it, inside the margins. The fills overlap, alpha 9 down to 2, so the shade is
        // darkest next to the content.
        QPainterPath shade;
        shade.addRoundedRect(content.adjusted(-ring, -ring + 6, ring, ring + 6), kCornerRadius + ring,
                             kCornerRadius + ring);
        p.fillPath(shade, QColor(0, 0, 0, 10 - ring));
    }
    QPainterPath frame;
    frame.addRoundedRect(content, kCornerRadius, kCornerRadius);
    p.fillPath(frame, dark_ ? QColor(0x27, 0x29, 0x2A) : QColor(0xF3, 0xF8, 0xFA));
    p.setPen(QPen(dark_ ? QColor(255, 255, 255, 40) : QColor(0, 0, 0, 40), 0.5));
    p.drawPath(frame);
    QColor ink = dark_ ? QColor(0xEE, 0xEE, 0xEE) : QColor(0x22, 0x22, 0x22);
    p.setPen(ink);
    QFont title = font();
    title.setPointSizeF(13);
    title.setBold(true);
    p.setFont(title);
    p.drawText(content.adjusted(16, 12, -16, 0), Qt::AlignLeft | Qt::AlignTop, "korvel");
    QFont body = font();
    body.setPointSizeF(11);
    p.setFont(body);
    // A factor under 100 makes `lighter` darken, so the body text is softer than the title in both
    // themes.
    p.setPen(ink.lighter(dark_ ? 80 : 160));
    p.drawText(content.adjusted(16, 40, -16, -16), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
               QString::fromStdString(status_));
}

void PanelWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape)
        onEscape();
    else
        QWidget::keyPressEvent(event);
}

bool PanelWindow::event(QEvent* event) {
    if (event->type() == QEvent::WindowDeactivate) onDeactivate();
    return QWidget::event(event);
}

MenuBarPanel::MenuBarPanel(std::unique_ptr<StatusItem> item, QImage icon) : item_(std::move(item)) {
    item_->setIcon(icon);
    item_->onClick = [this] { toggle(); };
    panel_.onEscape = [this] { close(); };
    panel_.onDeactivate = [this] { close(); };
}

MenuBarPanel::~MenuBarPanel() = default;

void MenuBarPanel::place() {
    QRect area;
    if (QScreen* screen = QGuiApplication::primaryScreen()) area = screen->availableGeometry();
    int x = area.right() - panel_.width();
    int y = area.top();
    if (auto icon = item_->iconFrame()) {
        x = icon->center().x() - panel_.width() / 2;
        y = icon->bottom() + 2;
        // With the area's bottom at 1039 and an icon from 1040 to 1079, y starts at 1081 and 1381
        // is past the bottom, so the panel goes above the icon at 738.
        if (y + panel_.height() > area.bottom()) y = icon->top() - panel_.height() - 2;  // a tray at the bottom
    }
    // The inner `max` keeps the upper bound from falling below the lower one when the area is
    // narrower than the panel or there is no screen; `std::clamp` requires that.
    x = std::clamp(x, area.left(), std::max(area.left(), area.right() - panel_.width()));
    panel_.move(x, std::max(y, area.top()));
}

void MenuBarPanel::open() {
    if (panel_.isVisible()) return;
    place();
    panel_.show();
    panel_.raise();
    panel_.activateWindow();
    ++openings_;
    onOpen();
}

void MenuBarPanel::close() {
    // Hiding can itself bring a deactivation, which calls back into here; the panel is no longer
    // visible by then, so the close is counted once.
    if (!panel_.isVisible()) return;
    panel_.hide();
    ++closings_;
    onClose();
}

void MenuBarPanel::toggle() {
    if (panel_.isVisible())
        close();
    else
        open();
}

}  // namespace korvel::app
