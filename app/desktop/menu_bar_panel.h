#pragma once
// `MenuBarPanel`: the status item and the panel window that drops down under its icon.
// The panel is a frameless tool window of the content width plus room for its shadow on
// either side; it opens under the icon, closes on a second click, on Escape and when the
// application loses focus, and counts its openings and closings.

#include <functional>
#include <memory>
#include <string>

#include <QImage>
#include <QWidget>

#include "app/desktop/status_item.h"

class QMenu;

namespace korvel::app {

class PanelWindow final : public QWidget {
public:
    static constexpr int kContentWidth = 420;  // the panel's content
    static constexpr int kShadowRoom = 24;     // transparent room left and right
    static constexpr int kCornerRadius = 13;
    static constexpr int kHeight = 300;

    PanelWindow();
    // The panel's one line while it has no content of its own: the engine's state.
    void setStatus(const std::string& line);
    void setDark(bool dark);
    std::function<void()> onEscape = [] {};
    std::function<void()> onDeactivate = [] {};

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
    MenuBarPanel(std::unique_ptr<StatusItem> item, QImage icon);
    ~MenuBarPanel();

    StatusItem& item() { return *item_; }
    PanelWindow& panel() { return panel_; }
    int openings() const { return openings_; }
    int closings() const { return closings_; }
    bool isOpen() const { return panel_.isVisible(); }

    void open();
    void close();
    void toggle();
    // Places the panel under the icon (or at the top right without a place).
    void place();

    std::function<void()> onOpen = [] {};
    std::function<void()> onClose = [] {};

private:
    std::unique_ptr<StatusItem> item_;
    PanelWindow panel_;
    int openings_ = 0;
    int closings_ = 0;
};

}  // namespace korvel::app
