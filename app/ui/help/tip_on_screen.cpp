/*
 * Many window and widget events are folded into few reports. `watch` puts filters on the view, its
 * ancestors and the window's handle; their events lead to `later`, which queues a single `settle`.
 * `settle` compares what is on screen now with what was last reported and calls `seenChanged`,
 * `off` and `on` in that order, where they apply. The watch is a child of its view and is found
 * again through a property on it, so drawing a view again does not add a second watch.
 */
#include "app/ui/help/tip_on_screen.h"

#include <QEvent>
#include <QScreen>
#include <QWindow>

namespace korvel::app::ui {

namespace {
constexpr const char* kWatch = "korvel.onScreenWatch";
}  // namespace

OnScreenWatch::OnScreenWatch(QWidget* view) : QObject(view), view_(view) {
    // Stored as a plain `QObject*`, the type `of` reads back before it casts.
    view->setProperty(kWatch, QVariant::fromValue(static_cast<QObject*>(this)));
    watch();
    later();
}

OnScreenWatch::~OnScreenWatch() {
    // The view goes: what it reported leaves the screen with it.
    settle(true);
    for (const auto& c : connections_) disconnect(c);
}

OnScreenWatch* OnScreenWatch::of(const QWidget* view) {
    return view ? dynamic_cast<OnScreenWatch*>(view->property(kWatch).value<QObject*>()) : nullptr;
}

bool OnScreenWatch::onScreen(const QWidget* view) {
    const QWidget* window = view->window();
    const QWindow* handle = window ? window->windowHandle() : nullptr;
    if (!window || !handle) return false;
    if (!window->isVisible() || window->isMinimized() || !handle->isExposed()) return false;
    if (!view->isVisible()) return false;
    if (view->width() <= 0 || view->height() <= 0) return false;
    // The part of the view inside every ancestor's bounds.
    QRect seen = view->rect();
    // Each step moves the rectangle into the parent's coordinates and cuts it to the parent, so a
    // part scrolled out anywhere on the way up is lost.
    for (const QWidget* w = view; w != window && w->parentWidget(); w = w->parentWidget())
        seen = seen.translated(w->pos()).intersected(w->parentWidget()->rect());
    // Of a view 100 high, 50 visible rows are enough (2 * 50 >= 100) and 49 are not.
    return !seen.isEmpty() && seen.width() > 0 && 2 * seen.height() >= view->height();
}

void OnScreenWatch::setShown(std::optional<ShownTip> tip) {
    if (tip == shown_) return;
    shown_ = std::move(tip);
    later();
}

// Starts from nothing each time, so ancestors the view has left no longer report. They may be
// deleted by now, which the guarded pointers show.
void OnScreenWatch::watch() {
    for (const auto& w : watching_)
        if (w) w->removeEventFilter(this);
    watching_.clear();
    for (const auto& c : connections_) disconnect(c);
    connections_.clear();
    // The view itself and every ancestor up to its window.
    for (QWidget* w = view_; w; w = w->isWindow() ? nullptr : w->parentWidget()) {
        w->installEventFilter(this);
        watching_.emplace_back(w);
    }
    window_ = view_->window();
    handle_ = window_ ? window_->windowHandle() : nullptr;
    if (!handle_) return;
    // Expose events go to the window's handle and not to the widget, so it needs a filter of its
    // own.
    handle_->installEventFilter(this);
    watching_.emplace_back(handle_.data());
    auto again = [this] { later(); };
    connections_.push_back(connect(handle_, &QWindow::windowStateChanged, this, again));
    connections_.push_back(connect(handle_, &QWindow::screenChanged, this, again));
    // A visibility change settles on the next turn directly.
    connections_.push_back(connect(handle_, &QWindow::visibleChanged, this, [this] {
        QMetaObject::invokeMethod(this, [this] { settle(false); }, Qt::QueuedConnection);
    }));
}

bool OnScreenWatch::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::ParentChange: {
        // Read first, because `watch` overwrites `window_`. A view that was its own window and now
        // gets a parent has not left a window, hence the test against `view_`.
        const QWidget* was = window_;
        watch();
        // Leaving its window the view is off screen at once.
        if (was && was != view_ && view_->window() != was) settle(true);
        later();
        break;
    }
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::WindowStateChange:
    case QEvent::Expose:
    case QEvent::Close:
        // A window made for the view after the watch began is watched from its first show.
        if (watched == window_ && !handle_ && window_->windowHandle()) watch();
        later();
        break;
    default: break;
    }
    return QObject::eventFilter(watched, event);
}

void OnScreenWatch::later() {
    if (pending_) return;
    pending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before settling, so a change made by one of the callbacks queues another
            // settle.
            pending_ = false;
            settle(false);
        },
        Qt::QueuedConnection);
}

// With `gone`, the target stays empty, so a reported tip can only go off, and `seenChanged(false)`
// is sent even if the view was already unseen. Otherwise, going from tip A to tip B in view gives
// `off(A)` and then `on(B)`, and scrolling B away gives `off(B)` alone.
void OnScreenWatch::settle(bool gone) {
    std::optional<ShownTip> target;
    if (gone) {
        seen_ = false;
        seenChanged(false);
    } else {
        const bool now = onScreen(view_);
        if (now != seen_) {
            seen_ = now;
            seenChanged(now);
        }
        if (now) target = shown_;
    }
    if (target == reported_) return;
    if (reported_) off(*reported_);
    // Set between the two calls, so `reported` already names the new tip while `on` runs.
    reported_ = target;
    if (target) on(*target);
}

OnScreenWatch& drawsTip(QWidget* view, std::optional<ShownTip> tip, const HeldView<TipsView>& tips) {
    OnScreenWatch* watch = OnScreenWatch::of(view);
    if (!watch) {
        // The constructor only queues its first settle, so callbacks set right after it miss
        // nothing.
        watch = new OnScreenWatch(view);
        // A view may go, and report its tip gone, after the store.
        watch->on = [tips](const ShownTip& t) {
            if (tips.live()) tips->tipShown(t);
        };
        watch->off = [tips](const ShownTip& t) {
            if (tips.live()) tips->tipHidden(t);
        };
    }
    watch->setShown(std::move(tip));
    return *watch;
}

// A later call replaces the earlier `seen`. A view that starts off screen gets no first call,
// since the watch begins as unseen.
OnScreenWatch& ownsTipOpening(QWidget* view, std::function<void(bool)> seen) {
    OnScreenWatch* watch = OnScreenWatch::of(view);
    if (!watch) watch = new OnScreenWatch(view);
    watch->seenChanged = std::move(seen);
    return *watch;
}

OnScreenWatch& ownsTipOpening(QWidget* view, TipWindow window, const HeldView<TipsView>& tips) {
    return ownsTipOpening(view, [window, tips](bool seen) {
        if (!tips.live()) return;
        // This can come twice in a row, as leaving a window reports unseen without comparing.
        if (!seen) tips->closed(window);
        else if (!tips->isOpen(window)) tips->opened(window);
    });
}

}  // namespace korvel::app::ui
