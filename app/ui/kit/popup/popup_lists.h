#pragma once
// The pop-up lists of one window: which list is shown (at most one), which row is
// highlighted, which side list is open, and what keys, the pointer and picks do to them.
// It knows no widgets: the list views report their frames here, in the coordinates of the
// window's pop-up layer (origin top left, y downwards), and call in with what the user
// does. Main thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QRectF>
#include <QString>

#include "app/ui/kit/popup/chunk_facts.h"
#include "app/ui/kit/popup/popup_entries.h"
#include "app/ui/kit/popup/popup_entry.h"
#include "app/ui/kit/popup/typed_titles.h"

namespace korvel::app::ui {

class PopUpLists {
public:
    struct Shown {
        std::uint64_t owner = 0;  // the button that opened it
        QString label;            // the list's accessible name
        PopUpEntries entries;  // shared with whoever keeps them, never copied
        QRectF anchor;  // the button's frame
        double width = 0;
        std::function<void()> returnFocus = [] {};
    };
    // Type-select keeps at most this many characters; later keys of a longer run are dropped.
    static constexpr int kTypedLimit = 64;

    PopUpLists();

    // Told after every change of what is drawn (shown list, highlights, side list).
    std::function<void()> changed = [] {};
    // The clock of type-select, in seconds.
    std::function<double()> now;
    // Runs a task 0.2 s later (a pointer's rest on a row).
    std::function<void(std::function<void()>)> afterRest;
    // Runs a task on the next turn of the event loop (a focus return).
    std::function<void(std::function<void()>)> defer;

    const std::optional<Shown>& shown() const { return shown_; }
    std::optional<int> highlighted() const { return highlighted_; }
    std::optional<int> scrolledTo() const { return scrolledTo_; }
    std::optional<int> side() const { return side_; }
    std::optional<int> sideHighlighted() const { return sideHighlighted_; }
    const QString& typed() const { return typed_; }
    // The open side list's entries.
    const std::vector<PopUpEntry>* sideEntries() const;

    // Frames the views report.
    std::map<int, QRectF> rowFrames, sideRowFrames;
    QRectF listFrame, sideFrame;

    void show(Shown shown);
    std::optional<Shown> hide();
    void returnFocus(const Shown& shown);
    void closeSide();
    void pick(int index);
    void openSide(int index);
    void pickSide(int index);
    void hover(std::optional<int> index);
    void hoverSide(std::optional<int> index);
    void move(int step);
    // Highlights the item at `index` and scrolls it into view (an item that can be picked).
    void highlightAt(int index);
    void home();
    void end();
    void type(const QString& text);
    std::optional<int> row(QPointF at) const;
    // A press dragged over `at`: highlights the side-list row there, else the main-list row
    // there; over no row the highlight stays.
    void dragOver(QPointF at);
    void release(QPointF at);
    // A key press of a shown list (Qt key, its text, its modifiers); true when handled.
    bool key(int key, const QString& text, Qt::KeyboardModifiers modifiers);
    bool act(int key);

    // Geometry of the list views.
    static double height(const PopUpEntries& entries);
    static double height(const std::vector<PopUpEntry>& entries);
    static double sideWidth(const std::vector<PopUpEntry>& entries, const QFont& font);
    static QRectF frame(QRectF anchor, double width, double content, QSizeF host);
    static QRectF sideFrameFor(QRectF row, QRectF list, double width, double content, QSizeF host);

private:
    void highlight(std::optional<int> index);
    void moveSide(int step);
    void notify() { changed(); }

    std::optional<Shown> shown_;
    std::optional<int> highlighted_, scrolledTo_, side_, sideHighlighted_;
    std::uint64_t focusTurn_ = 0, restTurn_ = 0;
    QString typed_;
    TypedTitles titles_;
    RunLayout layout_;  // the shown list's
    double typedAt_ = -1e300;
    // Deferred tasks hold this weakly and do nothing once the controller is gone.
    std::shared_ptr<PopUpLists*> self_;
};

}  // namespace korvel::app::ui
