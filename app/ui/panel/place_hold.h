#pragma once
// `PlaceHold`: keeps a shown window where it was put. A busy window manager may map it
// elsewhere (the screen's top left corner) before it reads the place asked for, and another
// program may move it later: each move is put back as it is reported, unless the window
// system insists (20 moves, each within a second of the last), which then keeps its way.
//
// On X the place is the server's, read on each ConfigureNotify, mapping and reparenting of
// the window, and the way back is asked of the server directly. Qt's own record cannot
// serve: QWindow::position() gives the place last asked for, not the one the server has,
// Qt reports a move only against the last place it heard of, and it drops a ConfigureNotify
// that a later one follows. A window put back and moved away again before Qt looked is no
// move to Qt, and would stay away. Without X, Qt's move events and its record serve.
// Main thread only.

#include <chrono>
#include <functional>
#include <optional>

#include <QAbstractNativeEventFilter>
#include <QPoint>

class QWidget;
struct xcb_connection_t;

namespace korvel::app {

class PlaceHold final : public QAbstractNativeEventFilter {
public:
    using Clock = std::chrono::steady_clock;

    PlaceHold(QWidget& window, std::function<Clock::time_point()> now);
    ~PlaceHold() override;
    PlaceHold(const PlaceHold&) = delete;
    PlaceHold& operator=(const PlaceHold&) = delete;

    // Holds the window's top left corner at `at` (on the screen) from now on.
    void hold(QPoint at);
    // Lets it go (the window hides).
    void release() { at_.reset(); }
    // Looks where the window is, a moment later (once the events that told of a change are
    // handled), and puts it back when it is elsewhere.
    void lookLater();

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override;

private:
    void look();
    // Where the window's top left corner is now: the server's word on X.
    std::optional<QPoint> seen() const;
    void putBack();

    QWidget& window_;
    std::function<Clock::time_point()> now_;
    xcb_connection_t* x_ = nullptr;
    std::optional<QPoint> at_;
    bool looking_ = false;  // a look is on its way
    int putBack_ = 0;       // moves put back, each within a second of the last
    Clock::time_point lastPutBack_{};
    // On X: the request that asked the last way back, and whether the server has told of
    // the window since it did that request.
    unsigned int putBackRequest_ = 0;
    bool heardSincePutBack_ = true;
};

}  // namespace korvel::app
