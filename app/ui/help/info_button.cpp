/*
 * Pointer events and clicks on the button become calls on the shared `HelpBubble`, and a change of
 * its `isOpen` comes back through `follow`, which drops the drawn view and builds a new one if the
 * bubble is open. The view reports the pointer entering and leaving it to the same `HelpBubble`,
 * and through an application-wide event filter it also closes the bubble and keeps its place
 * beside the button. The open and pinned state lives in `HelpBubble`, so a view can be thrown away
 * and rebuilt at any time.
 */
#include "app/ui/help/info_button.h"

#include <algorithm>

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/ui/help/screen_watch.h"
#include "app/ui/help/tip_why.h"
#include "app/ui/kit/controls/chrome.h"
#include "app/ui/kit/popup/popup_list_host.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/windowing/binding.h"

namespace korvel::app::ui {

namespace {

constexpr int margin = 6;  // kept free between the bubble and its window's edges

// Where bubbles are drawn: the content of a window that hosts pop-up lists (the panel's
// face, inside its shadow), else the window.
QWidget* layerFor(QWidget* button) {
    if (PopUpListHost* host = PopUpListHost::of(button)) return host->content();
    return button->window();
}

}  // namespace

BubbleView::BubbleView(InfoButton* button, QWidget* content, int cap)
    : QWidget(layerFor(button)), button_(button), content_(content), cap_(cap) {
    setObjectName("help-bubble");
    // The view owns the content from here on. Changing the parent hides a widget, hence the `show`
    // that follows.
    content_->setParent(this);
    content_->show();
    qApp->installEventFilter(this);
    place();
    show();
    raise();
}

BubbleView::~BubbleView() { qApp->removeEventFilter(this); }

// An icon 26 high at y 100 in a window 400 high leaves 400 - 125 - 1 - 6 - 7 = 261 below and 87
// above. Content of 300 fits neither, so it goes to the roomier side, below, and is cut to 261.
// With the arrow the bubble then runs from 126 to 394, which keeps the margin of 6.
void BubbleView::place() {
    if (!button_) return;
    QWidget* window = parentWidget();
    const QRect icon(button_->mapTo(window, QPoint(0, 0)), button_->size());
    const QSize wanted = content_->sizeHint();
    const int width = wanted.width();
    const int below = window->height() - icon.bottom() - 1 - margin - arrow;
    const int above = icon.top() - margin - arrow;
    int height = std::min(wanted.height(), cap_);
    down_ = height <= below || below >= above;
    height = std::max(0, std::min(height, down_ ? below : above));
    // In a window too narrow for the bubble the upper limit would fall below `margin`, which
    // `std::clamp` does not allow; the inner `max` prevents that and the bubble starts at the
    // margin.
    const int x = std::clamp(icon.center().x() - width / 2, margin, std::max(margin, window->width() - width - margin));
    const int y = down_ ? icon.bottom() + 1 : icon.top() - arrow - height;
    setGeometry(x, y, width, height + arrow);
    // The content keeps its own height from the top; what passes the cap is cut.
    content_->setGeometry(0, down_ ? arrow : 0, width, std::max(wanted.height(), height));
    // Measured from the bubble's own left edge, so the arrow stays on the icon when the bubble was
    // pushed sideways.
    tip_ = icon.center().x() - x;
    update();
}

void BubbleView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Appearance look = Appearances::of(this);
    // The half pixel puts the one-pixel outline on whole pixels; the arrow's side is left free for
    // the arrow.
    const QRectF face = QRectF(rect()).adjusted(0.5, down_ ? arrow : 0.5, -0.5, down_ ? -0.5 : -arrow);
    QPainterPath shape = roundedShape(face, Theme::Radius::card);
    QPainterPath point;
    // Keeps the foot of the arrow off the rounded corners, even when the icon sits near the
    // window's edge.
    const double tip = std::clamp(tip_, Theme::Radius::card + arrow, width() - Theme::Radius::card - arrow);
    // The foot lies one pixel inside the face, so the two shapes overlap and unite into one
    // outline with no line between them.
    const double edge = down_ ? face.top() + 1 : face.bottom() - 1;
    point.moveTo(tip - arrow, edge);
    point.lineTo(tip, down_ ? 0.5 : height() - 0.5);
    point.lineTo(tip + arrow, edge);
    point.closeSubpath();
    shape = shape.united(point);
    p.fillPath(shape, Theme::surface.color(look));
    p.setPen(QPen(Theme::hairline.color(look), 1));
    p.drawPath(shape);
}

void BubbleView::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    if (!button_) return;
    button_->bubble().onBubble = true;
    button_->bubble().keep();
}

void BubbleView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    if (!button_) return;
    button_->bubble().onBubble = false;
    button_->bubble().left();
}

// The filter sees the events of the whole application, also those of objects that are not widgets,
// for which `widget` is null. A press is passed on, so it still reaches what was pressed, while
// Escape is used up here.
bool BubbleView::eventFilter(QObject* watched, QEvent* event) {
    if (!button_) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        // A press outside the bubble and its icon dismisses it.
        if (!widget || widget == this || isAncestorOf(widget) || widget == button_.data()) return false;
        QPointer<InfoButton> button = button_;
        button->bubble().close();
        return false;
    }
    case QEvent::KeyPress:
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && widget && widget->window() == window()) {
            button_->bubble().close();
            return true;
        }
        return false;
    case QEvent::Resize:
    case QEvent::Move:
        // The bubble's own moves and resizes are not answered, so `place` does not set itself off
        // again.
        if (widget == parentWidget() || widget == button_.data()) place();
        return false;
    default: return false;
    }
}

InfoButton::InfoButton(std::shared_ptr<HelpBubble> bubble, const QString& label, const QString& hint, bool sized,
                       Content content, QWidget* parent)
    : PlainIconButton(Icon::explanation, sized ? std::optional<double>(PlainIconButton::standardSide) : std::nullopt,
                      parent),
      bubble_(std::move(bubble)), content_(std::move(content)), cap_(TipWhy::maxHeight(nullptr)) {
    setAccessibleName(label);
    setAccessibleDescription(hint);
    onActivate = [this] {
        bubble_->pin();
        bubble_->show();
    };
    // Until the first report, one turn later, `cap_` holds the value for the primary screen. The
    // watch is a child of the button and goes with it.
    new ScreenWatch(this, [this](QScreen* screen) {
        cap_ = TipWhy::maxHeight(screen);
        if (view_) follow();
    });
    app::bind(*this, bubble_->isOpen, [this] { follow(); });
}

InfoButton::~InfoButton() {
    // The view goes first, so closing the bubble finds nothing left to take down. Others may share
    // the bubble, so it is closed and not just let go.
    drop();
    bubble_->close();
}

void InfoButton::drop() {
    // Later: the bubble may be the one handling the event that closes it.
    if (!view_) return;
    view_->hide();
    view_->deleteLater();
    // Cleared at once, so `follow` can set a new view while the old one still waits to be deleted.
    view_ = nullptr;
}

void InfoButton::follow() {
    // A new cap rebuilds the bubble at its new height.
    drop();
    // The content is made anew each time, because the former content is deleted with its view.
    if (bubble_->isOpen.peek() && isVisible() && window()) view_ = new BubbleView(this, content_(), cap_);
}

void InfoButton::enterEvent(QEnterEvent* event) {
    PlainIconButton::enterEvent(event);
    bubble_->onIcon = true;
    bubble_->show();
}

void InfoButton::leaveEvent(QEvent* event) {
    PlainIconButton::leaveEvent(event);
    bubble_->onIcon = false;
    bubble_->left();
}

void InfoButton::hideEvent(QHideEvent* event) {
    PlainIconButton::hideEvent(event);
    // This also unpins, so a button shown again starts without a bubble.
    bubble_->close();
}

}  // namespace korvel::app::ui
