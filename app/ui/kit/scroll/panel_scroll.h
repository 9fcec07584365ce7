#pragma once
// The scroll container of the panel and of its lists. Scrolling can be switched off
// without changing the widget tree. Inside the panel it keeps one scroll-bar style
// whatever the desktop does meanwhile: a thin overlay indicator that takes no room, unless
// the user asked the desktop to always show scroll bars, in which case classic bars and a
// content width pinned to the panel's width. Main thread only.

#include <functional>
#include <optional>

#include <QScrollArea>

namespace korvel::app::ui {

class PanelScroll : public QScrollArea {
public:
    // Whether the user asked the desktop to always show scroll bars (the desktop's look,
    // handed to the kit); replaceable in tests.
    static std::function<bool(const QWidget*)> alwaysShowScrollBars;

    PanelScroll(Qt::Orientations axes, bool scrolls, std::optional<double> width, bool inPanel, QWidget* parent = nullptr);

    // The scrolled content, drawn over whatever lies behind the container.
    void setContent(QWidget* content);
    void setScrolls(bool scrolls);
    bool scrolls() const { return scrolls_; }
    // Classic scroll bars are in use (read when made and on every change of style).
    bool always() const { return always_; }
    // Reads the desktop's setting again and applies it.
    void refresh();
    // Keeps the overlay indicator whatever the desktop says (our pop-up lists, whose bars
    // would take a tenth of their width).
    void keepOverlay();
    // The overlay indicator's rectangle while it shows (empty otherwise).
    QRect indicator() const;

protected:
    void wheelEvent(QWheelEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void apply();
    Qt::Orientations axes_;
    bool scrolls_;
    std::optional<double> width_;
    bool inPanel_;
    bool always_ = false;
    bool overlayKept_ = false;
    QWidget* overlay_ = nullptr;
};

}  // namespace korvel::app::ui
