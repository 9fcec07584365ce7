#pragma once
// A tip counts as shown only while the user can see it. `OnScreenWatch` watches one view:
// its window (shown, not minimised, exposed on the screen), its ancestors (hidden, moved,
// resized, scrolled) and itself, and settles one event-loop turn after any of them
// changes (however many changes came in that turn). The view is on screen when it is in a
// shown, unminimised, exposed window, not hidden, of some width and height, and at least
// half its height (and some of its width) lies inside every ancestor's bounds. A settle
// tells `seenChanged` when that changed, and `off` for the tip reported before and `on`
// for the tip drawn now when the tip in view changed: between two `on`s there is one `off`
// for the first tip. Leaving the window or going away settles at once as off screen.
//
// `drawsTip` reports a view's tip to the store; `ownsTipOpening` gives a window a tip
// opening while its view is seen and ends it when it is not. Main thread only.

#include <functional>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "app/store/sources/tips_source.h"
#include "app/store/tip_windows.h"

class QWindow;

namespace korvel::app::ui {

class OnScreenWatch final : public QObject {
public:
    // Watches `view`; the watch goes with it.
    explicit OnScreenWatch(QWidget* view);
    ~OnScreenWatch() override;

    std::function<void(const ShownTip&)> on = [](const ShownTip&) {};
    std::function<void(const ShownTip&)> off = [](const ShownTip&) {};
    std::function<void(bool)> seenChanged = [](bool) {};

    // The tip the view draws now (none: no tip); a different one settles next turn.
    void setShown(std::optional<ShownTip> tip);
    const std::optional<ShownTip>& shown() const { return shown_; }
    // The tip last reported through `on` and not yet through `off`.
    const std::optional<ShownTip>& reported() const { return reported_; }
    bool seen() const { return seen_; }

    // Whether `view` is on screen now.
    static bool onScreen(const QWidget* view);
    // The watch of a view, if it has one.
    static OnScreenWatch* of(const QWidget* view);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watch();
    void later();
    void settle(bool gone);
    QWidget* view_;
    std::optional<ShownTip> shown_, reported_;
    bool seen_ = false;
    bool pending_ = false;
    std::vector<QPointer<QObject>> watching_;
    QPointer<QWidget> window_;
    QPointer<QWindow> handle_;
    std::vector<QMetaObject::Connection> connections_;
};

// Reports the tip `view` draws to the store while it is on screen (none: draws no tip).
OnScreenWatch& drawsTip(QWidget* view, std::optional<ShownTip> tip, const HeldView<TipsView>& tips);
// Calls `seen` with whether `view` is on screen, as that changes (and false when it goes).
OnScreenWatch& ownsTipOpening(QWidget* view, std::function<void(bool)> seen);
// The window gets a tip opening while `view` is seen (an open one keeps its number), and
// it ends when the view is not.
OnScreenWatch& ownsTipOpening(QWidget* view, TipWindow window, const HeldView<TipsView>& tips);

}  // namespace korvel::app::ui
