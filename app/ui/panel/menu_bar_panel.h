#pragma once
// `MenuBarPanel`: the status item and the panel window that drops down under its icon.
// The panel is a frameless tool window of the content width plus room for its shadow on
// either side. A click on the icon opens it or closes it (a secondary click, or a click
// with Control, gives the status menu instead); it closes on Escape and, unless the user
// keeps it open, on a press outside it (in another of korvel's windows, on its own
// transparent margins, or elsewhere on the desktop, which takes korvel's focus). It counts
// its openings and closings and reports how long it stayed open.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QGuiApplication>
#include <QImage>
#include <QMetaObject>
#include <QPainterPath>
#include <QTimer>
#include <QRect>
#include <QWidget>

#include "app/runtime/observed.h"
#include "app/ui/kit/motion/frame_source.h"
#include "app/ui/menu_bar/status_item.h"
#include "app/ui/kit/motion/animated.h"
#include "app/ui/panel/outside_presses.h"
#include "app/ui/panel/panel_model.h"
#include "app/ui/panel/place_hold.h"
#include "app/ui/windowing/window_composition.h"

class QAction;
class QMenu;

namespace korvel::app {

class Defaults;
struct Analytics;
namespace ui {
class ScreenWatch;
}

// A frame as the log writes it: "{{x, y}, {width, height}}".
std::string frameText(const QRect& frame);

// The window: a frameless tool window holding the face (the content on the panel's
// rounded, edged background) with room for its shadow left, right and below. It is as
// tall as its content, at most as tall as the model's window height allows.
class PanelWindow final : public QWidget {
public:
    static constexpr int kContentWidth = PanelModel::width;
    static constexpr int kShadowRoom = 24;  // transparent room left and right
    static constexpr int kBottomRoom = 24;  // and below, for the shadow, where the screen has room
    static constexpr int kCornerRadius = 13;
    static constexpr int kEmptyHeight = 120;  // the face's height without content

    PanelWindow();
    // The face's content (owned by the window from then on).
    void setContent(QWidget* content);
    QWidget* content() const { return content_; }
    // Sizes the window to its content, within `most` for the face when given: at once, or
    // gliding when a glide was asked for.
    void fit(std::optional<int> most);
    // The next change of height glides with this motion (a store change that moves the
    // panel's height); the content takes its new size at once and the window follows.
    void glideNext(const ui::Motion& motion);
    // The face's height it glides to (its height when still).
    int targetHeight() const;
    // The face's rectangle in the window.
    QRect face() const;
    std::function<void()> onCancel = [] {};
    // Ctrl+Z and Ctrl+Shift+Z on any page (a text field being typed in keeps its own).
    std::function<void()> undo, redo;
    std::function<void()> onDeactivate = [] {};
    // A press on the window's transparent room beside and below the face, with its time.
    std::function<void(double)> onMarginPress = [](double) {};
    // The window was moved (by korvel or by the window manager).
    std::function<void()> onMoved = [] {};
    // The Undo and Redo items of the window (Ctrl+Z, Ctrl+Shift+Z): enabled while there is
    // something to undo or redo, as `validate` finds; a text field being typed in keeps
    // the keys for its own undo.
    QAction& undoAction() const { return *undoAction_; }
    QAction& redoAction() const { return *redoAction_; }
    std::function<bool()> canUndo, canRedo;
    // Asks whether undo and redo are possible now and enables the items to match.
    void validate();
    std::function<void()> onPainted = [] {};
    // How the screen shows the window: its margin and shadow where it is translucent, cut
    // to the opaque face where not, the face a material over the blurred desktop where the
    // desktop blurs. Redraws when it changed.
    void compose(const ui::WindowComposition& composition);
    const ui::WindowComposition& composition() const { return composition_; }
    // The face's outline in the window.
    QPainterPath facePath() const;
    // How many times the shadow, the face and its edge line were drawn: once for each
    // size, face, scale and colours the window is painted at, not at each repaint.
    int backdropsDrawn() const { return backdropsDrawn_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyHeight();
    void applyShape();
    void drawBackdrop(QPainter& p, const QColor& surface, const QColor& hairline) const;
    // The shadow, the face and its edge line as drawn for `key`.
    struct Backdrop {
        struct Key {
            QSize window;
            QRect face;
            qreal ratio;
            bool translucent;
            quint64 surface, hairline;
            bool operator==(const Key&) const = default;
        };
        Key key;
        QImage image;
    };
    std::optional<Backdrop> backdrop_;
    int backdropsDrawn_ = 0;
    QAction* undoAction_;
    QAction* redoAction_;
    QWidget* content_ = nullptr;
    std::optional<int> most_;
    ui::Animated height_;  // the window's height
    std::optional<ui::Motion> glide_;
    std::optional<QRect> faceDrawn_;  // the face as last asked to be drawn
    ui::WindowComposition composition_;
    std::optional<QRect> faceShaped_;  // the face the window was last cut to
    QRegion blurAsked_;               // where the desktop was asked to blur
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
    // it (above a tray at the bottom of the screen), centred on it, kept wholly inside
    // the screen's free part.
    std::optional<QRect> placement() const;
    // Prepares the hidden panel, placed and laid out, so that opening shows at once.
    void warm();
    // Places the visible panel kept open under the icon again (the screens changed). An
    // icon without a place is looked for 25 more times, through `iconLater`; the panel
    // closes when it has none by then, or no longer fits a screen.
    void follow();
    // Runs a look for the icon a little later (20 ms on the main loop; replaceable).
    IconPlace::Later iconLater;
    // Asks the screen how it shows the panel again; a visible panel asks every second, so
    // that a compositor starting or stopping is followed.
    void recompose();
    // Kept open while korvel is active, the panel stays in front only while it has the
    // keyboard, below korvel's other windows otherwise; in every other case it stays in
    // front of other windows.
    void applyKeep();
    // Whether the panel stays in front of other windows now.
    bool inFront() const;
    // Another window took the keyboard: a kept-open panel goes below it (the panel's own
    // pop-ups aside); the panel itself taking it brings it to the front again.
    void otherWindowKey(QWindow* window);
    // Whether korvel is the active application (replaceable).
    std::function<bool()> appActive = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; };
    // Closes the panel on a press outside it (true), or no longer (false): installs the
    // outside-press monitor, or removes it.
    void watchOutside(bool on);

    std::function<void()> onOpen = [] {};
    std::function<void()> onClose = [] {};
    std::function<void()> onFirstFrame;
    // Builds the status menu when one is wanted; shows a built menu under the icon.
    std::function<std::unique_ptr<QMenu>()> menu;
    std::function<void(QMenu&)> presentMenu;
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
    // The face's content (owned by the panel's window); the window follows its height.
    void setContent(QWidget* content);

private:
    // The room below the icon for the face, written into the model.
    void measureRoom(const QRect& frame);
    std::optional<QRect> placement(const std::optional<QRect>& icon) const;
    // Ends the signpost interval from the press to the first frame, once, if it runs.
    void endPress();
    ui::FrameSource::Subscription firstFrames_;
    bool pressing_ = false;
    std::unique_ptr<StatusItem> item_;
    PanelWindow panel_;
    std::shared_ptr<Analytics> analytics_;
    int contentWidth_;
    std::unique_ptr<QMenu> shownMenu_;
    Clock::time_point openedAt_{};
    QPoint placedAt_;  // where the shown panel was put
    PlaceHold place_{panel_, [this] { return now(); }};  // holds it there while it shows
    std::optional<Clock::time_point> closedAt_;  // the last close that no click's time names
    int openings_ = 0;
    int closings_ = 0;
    std::optional<double> closedBy_;
    bool settled_ = true;
    int outsideMonitors_ = 0;
    std::unique_ptr<OutsidePresses> outside_;
    ui::ScreenWatch* screens_ = nullptr;  // owned by the panel window
    QTimer composing_;
};

}  // namespace korvel::app
