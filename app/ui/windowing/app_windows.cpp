#include "app/ui/windowing/app_windows.h"

#include <algorithm>

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QTimer>

#include "app/ui/windowing/window_place.h"

namespace korvel::app {

namespace {
// Set on a window from its showing until its frame has surely come.
constexpr const char* kPlacing = "korvel.placing";
constexpr int kPlacingFor = 2000;  // ms
}  // namespace

AppWindows::AppWindows() = default;

AppWindows::~AppWindows() { life_.end(); }

AppWindows& AppWindows::shared() {
    static auto* windows = new AppWindows();
    return *windows;
}

bool AppWindows::counted(QWidget* window) const {
    return std::any_of(counted_.begin(), counted_.end(), [&](const QPointer<QWidget>& w) { return w == window; });
}

std::vector<QWidget*> AppWindows::windows() const {
    std::vector<QWidget*> out;
    for (const auto& w : counted_)
        if (w) out.push_back(w);
    return out;
}

void AppWindows::count(QWidget* window) {
    if (!counted(window)) {
        counted_.emplace_back(window);
        // A window that closes (or is destroyed) stops counting.
        window->installEventFilter(this);
        if (!window->property("korvel.tracked").toBool()) {
            window->setProperty("korvel.tracked", true);
            QObject::connect(window, &QObject::destroyed, this, life_.weak([this, window] { closed(window); }));
        }
    }
    if (!isOpen.peek()) isOpen.set(true);
    settle();
}

void AppWindows::activate() {
    // Qt has no application-wide activation; the shown window asks for the focus itself.
}

void AppWindows::show(QWidget* window) {
    count(window);
    activate();
    if (window->isMinimized()) window->showNormal();
    // Placed on the screen before it shows, and placed again while the window system
    // gives it its frame.
    if (!window->isVisible()) {
        WindowPlace::beforeShow(*window);
        window->setProperty(kPlacing, true);
        QPointer<QWidget> placing = window;
        QTimer::singleShot(kPlacingFor, window, [placing] {
            if (placing) placing->setProperty(kPlacing, false);
        });
    }
    window->show();
    window->raise();
    window->activateWindow();
    for (const auto& hear : std::vector(didShow)) hear(window);
}

int AppWindows::runModal(QDialog& dialog) {
    return modal(&dialog, [&dialog] { return dialog.exec(); });
}

bool AppWindows::eventFilter(QObject* watched, QEvent* event) {
    // A window's close ends in its hiding; a minimised window stays shown.
    if (event->type() == QEvent::Hide) {
        auto* window = qobject_cast<QWidget*>(watched);
        if (window && window->isWindow() && !window->isMinimized()) closed(window);
    }
    // A window just shown keeps inside its screen as its frame arrives (only then: later
    // the user places it).
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize) {
        auto* window = qobject_cast<QWidget*>(watched);
        if (window && window->isWindow() && window->property(kPlacing).toBool()) {
            window->setProperty(kPlacing, false);  // the moves this makes are not watched
            WindowPlace::keepInside(*window, WindowPlace::centred(*window));
            window->setProperty(kPlacing, true);
        }
    }
    return false;
}

void AppWindows::closed(QWidget* window) {
    // A destroyed window is already null in the list: it goes with the closed one.
    std::size_t before = counted_.size();
    std::erase_if(counted_, [&](const QPointer<QWidget>& w) { return w.isNull() || w == window; });
    if (counted_.size() == before) return;
    if (!counted_.empty()) return;
    isOpen.set(false);
    // The policy follows on a later turn of the loop, never inside a modal run.
    QTimer::singleShot(0, this, life_.weak([this] { settle(); }));
}

void AppWindows::settle() {
    std::erase_if(counted_, [](const QPointer<QWidget>& w) { return w.isNull(); });
    Policy wanted = counted_.empty() ? Policy::accessory : Policy::regular;
    if (wanted == policy) return;
    policy = wanted;
    setPolicy(wanted);
}

void AppWindows::close(std::vector<QPointer<QWidget>> windows) {
    for (std::size_t i = 0; i < windows.size(); ++i) {
        QPointer<QWidget> window = windows[i];
        if (!window || !counted(window)) continue;
        asking_ = window;
        window->close();
        asking_ = nullptr;
        if (!window || !counted(window)) continue;
        // Refused or deferred: nothing more closes now; a deferring window carries on
        // with the rest once it has its answer.
        if (waiting_ && waiting_->window == window)
            waiting_->rest.assign(windows.begin() + static_cast<std::ptrdiff_t>(i) + 1, windows.end());
        return;
    }
}

std::function<void(bool)> AppWindows::answerCloseLater(QWidget* window) {
    if (asking_ == window) {
        asking_ = nullptr;
        waiting_ = Waiting{window, {}};
    }
    QPointer<QWidget> asked = window;
    return life_.weak([this, asked](bool closes) {
        if (!asked || !waiting_ || waiting_->window != asked) return;
        auto rest = std::move(waiting_->rest);
        waiting_.reset();
        if (closes) close(std::move(rest));
    });
}

void AppWindows::closeAll() {
    if (waiting_ && waiting_->window && counted(waiting_->window)) return;
    waiting_.reset();
    close(counted_);
}

}  // namespace korvel::app
