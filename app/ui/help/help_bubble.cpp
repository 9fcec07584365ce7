/*
 * `left` hands a job to `after`, which returns a function that cancels it; `keep` calls that
 * function. The job looks at the pin and the pointer flags again when it runs, so what happened
 * during the wait decides.
 */
#include "app/ui/help/help_bubble.h"

#include <QPointer>
#include <QTimer>

namespace korvel::app::ui {

HelpBubble::HelpBubble() {
    after = [](std::chrono::milliseconds wait, std::function<void()> job) -> std::function<void()> {
        auto* timer = new QTimer;
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, job = std::move(job)] {
            timer->deleteLater();
            job();
        });
        timer->start(wait);
        QPointer<QTimer> held(timer);
        // `held` turns null once the timer is deleted, so a cancel that comes after the job has
        // run does nothing.
        return [held] {
            if (held) held->deleteLater();
        };
    };
}

HelpBubble::~HelpBubble() {
    *alive_ = false;
    if (cancel_) cancel_();
}

void HelpBubble::put(Observed<bool>& flag, bool value) {
    // Observers hear only real changes.
    if (flag.peek() != value) flag.set(value);
}

void HelpBubble::keep() {
    if (!cancel_) return;
    // Emptied before the call, so a cancel that leads back here finds nothing to cancel again.
    auto cancel = std::move(cancel_);
    cancel_ = nullptr;
    cancel();
}

void HelpBubble::show() {
    keep();
    put(isOpen, true);
}

void HelpBubble::pin() { put(pinned, true); }

void HelpBubble::left() {
    if (!isOpen.peek() || pinned.peek() || onIcon || onBubble) return;
    // The wait starts anew: left at 0 ms and again at 200 ms, the bubble closes at 500 ms.
    keep();
    std::weak_ptr<bool> alive = alive_;
    cancel_ = after(linger, [this, alive] {
        if (auto held = alive.lock(); !held || !*held) return;
        // Back on the icon or the bubble, or pinned meanwhile: it stays.
        if (pinned.peek() || onIcon || onBubble) return;
        cancel_ = nullptr;
        put(isOpen, false);
    });
}

void HelpBubble::close() {
    keep();
    put(pinned, false);
    put(isOpen, false);
}

}  // namespace korvel::app::ui
