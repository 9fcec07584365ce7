#pragma once
// The layer of a window that shows its pop-up lists. It is a child of the window's content
// (never a separate pop-up window, which would take the activation from the panel) laid
// over all of it while a list is shown: under the list it catches every press outside
// the list, closing it; over it lie the list (scrolling when taller than its room) and the
// side list. Its coordinates are those the controller's frames use. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QImage>
#include <QWidget>

#include "app/ui/kit/controls/whole_list_accessible.h"
#include "app/ui/kit/popup/chunk_facts.h"
#include "app/ui/kit/popup/popup_lists.h"
#include "app/ui/kit/theme/theme.h"

namespace korvel::app::ui {

class PopUpListView;
class PopUpSideListView;

class PopUpListHost : public QWidget {
public:
    // Gives `content` a host. Content inside another host shares that host's controller and
    // layer unless it is a sheet (or is given a controller of its own).
    static PopUpListHost* install(QWidget* content, bool sheet = false, std::shared_ptr<PopUpLists> given = nullptr);
    // The host of the window `widget` is in, or none.
    static PopUpListHost* of(const QWidget* widget);

    PopUpLists& lists() { return *lists_; }
    QWidget* content() const { return parentWidget(); }
    PopUpListView* listView() const { return list_; }
    PopUpSideListView* sideView() const { return sideList_; }
    // Brings the views in line with the controller.
    void sync();
    // `region` of `widget` less what the lists open over it cover. What changes on its own
    // under an open list (a live spectrum) updates this, so that its frames leave the list
    // unpainted; the few pixels outside the lists' rounded corners are drawn again when
    // the list closes or moves (the list keeps what lay beneath it as it opened).
    static QRegion uncovered(const QWidget* widget, const QRegion& region);
    // Measures the titles of a list `widget` is about to offer off the main thread, so
    // that its first opening finds them measured.
    static void measureAhead(const PopUpEntries& entries, const QWidget* widget);
    // The same for the items' titles of a list still to be made: `titles` gives them on
    // the thread that measures.
    // False when `widget` is in no window with pop-up lists yet.
    static bool measureAhead(std::function<std::vector<QString>()> titles, const QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    PopUpListHost(QWidget* content, std::shared_ptr<PopUpLists> lists);
    void dropList();
    void dropSide();

    std::shared_ptr<PopUpLists> lists_;
    PopUpListView* list_ = nullptr;
    std::uint64_t listOwner_ = 0;
    std::optional<int> scrolled_;
    PopUpSideListView* sideList_ = nullptr;
    std::optional<int> sideIndex_;
    std::optional<int> litRow_, litSide_;  // the rows drawn highlighted
    double whole_ = 0, tall_ = 0;          // the shown list's widest line and its height
};

// One row of a list.
class PopUpRow : public QWidget {
public:
    PopUpRow(PopUpListHost* host, const PopUpEntry& entry, int index, bool side, bool icons, QWidget* parent);
    static double heightOf(const PopUpEntry& entry);
    const PopUpEntry& entry() const { return entry_; }
    int index() const { return index_; }
    bool isSide() const { return side_; }
    PopUpListHost* host() const { return host_; }
    bool highlighted() const;
    // Picks the row as its accessibility action does.
    void press();
    // Tells the controller where the row is.
    void report();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QPointF inHost(QPointF local) const;
    void dragTo(QPointF local);
    PopUpListHost* host_;
    PopUpEntry entry_;
    int index_;
    bool side_, icons_;
};

// To accessibility a pop-up menu whose children are all its entries, in view or not. It
// is drawn opaque: what the window draws beneath its box is drawn once, with the list's
// face over it, and copied at each paint, so that a row drawn again (a typed key's new
// highlight) draws nothing of the window under the list. That image is drawn anew when
// the list moves, is resized, or changes appearance or pixel ratio; what changes beneath
// meanwhile stays under the list as it was (as a live spectrum's frames leave it).
class PopUpListView : public QWidget, public AccessibleRows {
public:
    PopUpListView(PopUpListHost* host, const PopUpLists::Shown& shown);
    ~PopUpListView() override;
    // Scrolls row `index` to the middle of the list, as far as the content allows.
    void scrollTo(int index);
    void report();
    // A row per entry: made while in view, none (null) elsewhere.
    const std::vector<PopUpRow*>& rows() const { return rows_; }
    int scrollOffset() const;
    // Draws row `index` again where it is made.
    void updateRow(int index);
    // How many times what lies beneath the list was drawn.
    int backdropsDrawn() const { return backdropsDrawn_; }
    // How many paints of widgets beneath the list were left undrawn, the list covering them.
    int beneathLeft() const { return beneathLeft_; }

    QAccessible::Role accessibleListRole() const override { return QAccessible::PopupMenu; }
    int accessibleRowCount() const override { return static_cast<int>(entries_->size()); }
    QString accessibleRowText(int row, QAccessible::Text text) const override;
    QAccessible::Role accessibleRowRole(int row) const override;
    QAccessible::State accessibleRowState(int row) const override;
    QRect accessibleRowRect(int row) const override;
    QStringList accessibleRowActions(int row) const override;
    void accessibleRowAction(int row, const QString& action) override;
    int accessibleRowOf(const QObject* widget) const override;
    int accessibleFocusRow() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Column;
    void layOut(int width);
    // Makes the rows in view and drops the others.
    void place();
    QRect rowFrame(std::size_t index) const;
    PopUpListHost* host_;
    class PanelScroll* scroll_;
    Column* column_ = nullptr;
    // The shown list's entries, held by the controller while this view lives.
    const PopUpEntries* entries_;
    RunLayout layout_;
    bool icons_ = false;
    std::vector<PopUpRow*> rows_;
    std::size_t madeFrom_ = 0, madeTo_ = 0;  // the rows made lie in this stretch
    QImage backdrop_;  // what lies beneath, with the face over it
    Appearance backdropLook_ = Appearance::light;
    int backdropsDrawn_ = 0;
    bool drawingBeneath_ = false;
    int beneathLeft_ = 0;
};

class PopUpSideListView : public QWidget {
public:
    PopUpSideListView(PopUpListHost* host, const std::vector<PopUpEntry>& entries, int owner);
    void report();
    const std::vector<PopUpRow*>& rows() const { return rows_; }
    // The index of the main list's row it stands beside.
    int owner() const { return owner_; }
    PopUpListHost* host() const { return host_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    PopUpListHost* host_;
    std::vector<PopUpRow*> rows_;
    int owner_;
};

// The material, border and shape of both lists.
void paintListFace(QPainter& painter, const QRectF& box, Appearance appearance);

}  // namespace korvel::app::ui
