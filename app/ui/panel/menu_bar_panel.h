#pragma once
// `MenuBarPanel`: the status item and the panel window that drops down under its icon.
// The panel is a frameless tool window of the content width plus room for its shadow on
// either side. A click on the icon opens it or closes it (a secondary click, or a click
// with Control, gives the status menu instead); it closes on Escape and, unless the user
// keeps it open, when a click goes elsewhere (the application loses the focus). It counts
// its openings and closings and reports how long it stayed open.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QImage>
#include <QMetaObject>
#include <QRect>
#include <QWidget>

#include "app/ui/menu_bar/status_item.h"
#include "app/runtime/observed.h"

class QMenu;

namespace korvel::app {

class Defaults;
struct Analytics;

// A frame as the log writes it: "{{x, y}, {width, height}}".
std::string frameText(const QRect& frame);

// The panel's interface state that the application sets and reads.
class PanelModel {
public:
    static constexpr int width = 420;  // the content's width

    Observed<bool> live{false};      // the panel draws live values
    Observed<bool> onScreen{false};  // the panel is visible
    // The user pinned the panel: outside clicks and losing the focus leave it open.
    const Observed<bool>& keepOpen() const { return keepOpen_; }
    void setKeepOpen(bool keep);
    std::function<void()> keepOpenChanged = [] {};
    std::shared_ptr<Defaults> defaults;
    bool soundWasOpen = false;
    // Whether the content used the Escape key itself (closing a page or a card).
    std::function<bool()> escape = [] { return false; };

private:
    Observed<bool> keepOpen_{false};
};

class PanelWindow final : public QWidget {
public:
    static constexpr int kContentWidth = PanelModel::width;
    static constexpr int kShadowRoom = 24;  // transparent room left and right
    static constexpr int kCornerRadius = 13;
    static constexpr int kHeight = 300;

    PanelWindow();
    // The panel's one line while it has no content of its own: the engine's state.
    void setStatus(const std::string& line);
    void setDark(bool dark);
    std::function<void()> onCancel = [] {};
    std::function<void()> onDeactivate = [] {};
    std::function<void()> onPainted = [] {};

protected:
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    std::string status_;
    bool dark_ = false;
};

class MenuBarPanel {
public:
    static constexpr int shadowRoom = PanelWindow::kShadowRoom;
    static constexpr int cornerRadius = PanelWindow::kCornerRadius;
    using Clock = std::chrono::steady_clock;

    // `analytics`: where panel usage is reported (nowhere when none).
    MenuBarPanel(std::unique_ptr<StatusItem> item, QImage icon, std::shared_ptr<Analytics> analytics = nullptr,
                 int contentWidth = PanelModel::width);
    ~MenuBarPanel();
    MenuBarPanel(const MenuBarPanel&) = delete;
    MenuBarPanel& operator=(const MenuBarPanel&) = delete;

    StatusItem& item() { return *item_; }
    PanelWindow& panel() { return panel_; }
    PanelModel model;
    int openings() const { return openings_; }
    int closings() const { return closings_; }
    bool isOpen() const { return panel_.isVisible(); }
    // The panel has drawn its first frame since it was last shown (true while hidden).
    bool settled() const { return settled_; }
    std::optional<double> closedBy() const { return closedBy_; }
    int outsideMonitors() const { return outsideMonitors_; }
    Clock::time_point openedAt() const { return openedAt_; }

    // Shows the panel when hidden, then logs its frame.
    void open();
    // Places it under the icon, brings it to the front, counts the opening and watches
    // outside clicks unless kept open.
    void show();
    // The first frame drawn after `show`: reports the opening and runs `onOpen`, then
    // `onFirstFrame` once.
    void firstFrame();
    // Closes a visible panel; `time` is the closing click's. A panel that had drawn its
    // first frame reports how long it was open and runs `onClose`.
    void close(std::optional<double> time = std::nullopt);
    // A click on the icon: a secondary one (or one with Control) closes the panel and
    // gives the menu to show; otherwise a visible panel closes and a hidden one opens,
    // unless this very click just closed it.
    QMenu* clicked(StatusItem::Press press);
    void toggle() { clicked({StatusItem::Press::Kind::primary, false, -1}); }
    // The window's frame under the icon, none while the icon has no place: 4 px below
    // it (above a tray at the bottom of the screen), centred on it, kept inside the
    // screen's free part widened by 16 px on each side.
    std::optional<QRect> placement() const;
    // Prepares the hidden panel, placed and laid out, so that opening shows at once.
    void warm();
    // Places the visible panel under the icon again.
    void follow();
    // Whether the panel closes when the application loses the focus: not while kept open.
    void applyKeep();
    // Closes the panel on a click elsewhere (true), or no longer (false).
    void watchOutside(bool on);

    std::function<void()> onOpen = [] {};
    std::function<void()> onClose = [] {};
    std::function<void()> onFirstFrame;
    // Builds the status menu when one is wanted; shows a built menu under the icon.
    std::function<std::unique_ptr<QMenu>()> menu;
    std::function<void(QMenu&)> presentMenu;
    std::function<Clock::time_point()> now = [] { return Clock::now(); };

private:
    std::unique_ptr<StatusItem> item_;
    PanelWindow panel_;
    std::shared_ptr<Analytics> analytics_;
    int contentWidth_;
    std::unique_ptr<QMenu> shownMenu_;
    Clock::time_point openedAt_{};
    std::optional<Clock::time_point> closedAt_;  // the last close that no click's time names
    int openings_ = 0;
    int closings_ = 0;
    std::optional<double> closedBy_;
    bool settled_ = true;
    int outsideMonitors_ = 0;
    bool watching_ = false;
    QMetaObject::Connection screens_;
};

}  // namespace korvel::app
