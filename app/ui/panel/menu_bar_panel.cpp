#include "app/ui/panel/menu_bar_panel.h"

#include <cmath>

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include "app/usage/analytics.h"
#include "app/support/log.h"

namespace korvel::app {

using namespace std::chrono_literals;

void PanelModel::setKeepOpen(bool keep) {
    if (keepOpen_.peek() == keep) return;
    keepOpen_.set(keep);
    keepOpenChanged();
}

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
    QRectF content(kShadowRoom, 4, kContentWidth, height() - 4 - kShadowRoom);
    // A soft shadow below the content: a few widening, fading outlines.
    for (int ring = 1; ring <= 8; ++ring) {
        QPainterPath shade;
        shade.addRoundedRect(content.adjusted(-ring, -ring + 6, ring, ring + 6), kCornerRadius + ring,
                             kCornerRadius + ring);
        p.fillPath(shade, QColor(0, 0, 0, 10 - ring));
    }
    // The face: the panel's swatch (these desktops blur nothing behind a window, so the
    // material is the solid colour), edged with a thin separator line.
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
    p.setPen(ink.lighter(dark_ ? 80 : 160));
    p.drawText(content.adjusted(16, 40, -16, -16), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
               QString::fromStdString(status_));
    onPainted();
}

void PanelWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape)
        onCancel();
    else
        QWidget::keyPressEvent(event);
}

bool PanelWindow::event(QEvent* event) {
    if (event->type() == QEvent::WindowDeactivate) onDeactivate();
    return QWidget::event(event);
}

std::string frameText(const QRect& r) {
    return "{{" + std::to_string(r.x()) + ", " + std::to_string(r.y()) + "}, {" + std::to_string(r.width()) + ", " +
           std::to_string(r.height()) + "}}";
}

MenuBarPanel::MenuBarPanel(std::unique_ptr<StatusItem> item, QImage icon, std::shared_ptr<Analytics> analytics,
                           int contentWidth)
    : item_(std::move(item)), analytics_(std::move(analytics)), contentWidth_(contentWidth) {
    item_->setIcon(icon);
    item_->onPress = [this](const StatusItem::Press& press) {
        if (QMenu* shown = clicked(press)) presentMenu(*shown);
    };
    presentMenu = [](QMenu& menu) { menu.popup(QCursor::pos()); };
    panel_.onCancel = [this] {
        if (!model.escape()) close();
    };
    panel_.onPainted = [this] {
        if (!settled_) firstFrame();
    };
    // Losing the focus is the click elsewhere on these desktops: the panel closes then
    // while it watches for one.
    panel_.onDeactivate = [this] {
        if (watching_) close();
    };
    model.keepOpenChanged = [this] {
        if (!panel_.isVisible()) return;
        watchOutside(!model.keepOpen().peek());
        applyKeep();
    };
    // A changed screen: a visible panel kept open follows its icon; a hidden one is
    // prepared again.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        auto changed = [this] {
            if (!panel_.isVisible())
                warm();
            else if (model.keepOpen().peek())
                follow();
        };
        screens_ = QObject::connect(app, &QGuiApplication::primaryScreenChanged, &panel_, changed);
    }
    warm();
}

MenuBarPanel::~MenuBarPanel() { QObject::disconnect(screens_); }

std::optional<QRect> MenuBarPanel::placement() const {
    auto icon = item_->iconFrame();
    if (!icon) return std::nullopt;
    QRect area;
    if (QScreen* screen = QGuiApplication::screenAt(icon->center()))
        area = screen->availableGeometry();
    else if (QScreen* primary = QGuiApplication::primaryScreen())
        area = primary->availableGeometry();
    const int w = contentWidth_ + 2 * shadowRoom;
    const int h = panel_.height();
    int x = icon->center().x() - w / 2;
    // The free part widened by 16 px: the content keeps 8 px from the screen's edges.
    x = std::clamp(x, area.left() - 16, std::max(area.left() - 16, area.right() + 1 + 16 - w));
    int y = icon->bottom() + 1 + 4;
    if (y + h > area.bottom() + 1) y = std::max(area.top(), icon->top() - 4 - h);  // a tray at the bottom
    return QRect(x, y, w, h);
}

void MenuBarPanel::warm() {
    if (panel_.isVisible()) return;
    if (auto frame = placement()) panel_.move(frame->topLeft());
    panel_.ensurePolished();
}

void MenuBarPanel::follow() {
    if (!panel_.isVisible()) return;
    if (auto frame = placement()) panel_.move(frame->topLeft());
}

void MenuBarPanel::applyKeep() {
    // Kept open, losing the focus leaves it; otherwise it closes with it (while watched).
    if (model.keepOpen().peek() && panel_.isVisible()) panel_.raise();
}

void MenuBarPanel::watchOutside(bool on) {
    if (on == watching_) return;
    watching_ = on;
    if (on) ++outsideMonitors_;
}

void MenuBarPanel::show() {
    if (auto frame = placement()) {
        panel_.move(frame->topLeft());
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // No place for the icon (a tray that keeps it to itself): the top right corner.
        QRect area = screen->availableGeometry();
        panel_.move(std::max(area.left(), area.right() + 1 - panel_.width()), area.top());
    }
    openedAt_ = now();
    ++openings_;
    settled_ = false;
    model.onScreen.set(true);
    panel_.show();
    panel_.raise();
    panel_.activateWindow();
    if (!model.keepOpen().peek()) watchOutside(true);
}

void MenuBarPanel::open() {
    if (!panel_.isVisible()) show();
    appLog("korvel: panel frame " + frameText(panel_.frameGeometry()));
}

void MenuBarPanel::firstFrame() {
    if (settled_) return;
    settled_ = true;
    if (analytics_) analytics_->capture(events::panelOpened());
    onOpen();
    if (auto once = std::exchange(onFirstFrame, nullptr)) once();
}

void MenuBarPanel::close(std::optional<double> time) {
    if (!panel_.isVisible()) return;
    ++closings_;
    closedBy_ = time;
    closedAt_ = time ? std::nullopt : std::optional<Clock::time_point>(now());
    panel_.hide();
    watchOutside(false);
    model.live.set(false);
    model.onScreen.set(false);
    if (!settled_) {
        settled_ = true;
        return;
    }
    std::chrono::duration<double> open = now() - openedAt_;
    if (analytics_) analytics_->capture(events::panelClosed(open.count()));
    onClose();
}

QMenu* MenuBarPanel::clicked(StatusItem::Press press) {
    if (press.kind == StatusItem::Press::Kind::secondary || press.control) {
        shownMenu_ = menu ? menu() : nullptr;
        close(press.time);
        return shownMenu_.get();
    }
    if (panel_.isVisible()) {
        close(press.time);
        return nullptr;
    }
    // The click that just closed the panel does not open it again: the same event, or
    // (losing the focus to the tray says nothing of the click) a close a moment ago.
    bool sameClick = press.time && press.time == closedBy_;
    if (closedAt_ && now() - *closedAt_ < 300ms) sameClick = true;
    if (!sameClick) show();
    return nullptr;
}

}  // namespace korvel::app
