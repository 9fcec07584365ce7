/*
 * Shows a window's pop-up lists in a layer over its content and keeps that layer in step with a
 * `PopUpLists` model. Rows, list and layer turn input into calls on the model; the model's
 * `changed` runs `sync`, which makes, moves, relights or drops the views. The views write their
 * frames back into the model, where side list placement and the mapping of pointer positions read
 * them, so a layout must be followed by a report. The main list makes widgets for the rows near
 * its view only, and answers accessibility for the others from the entries themselves.
 */
#include "app/ui/kit/popup/popup_list_host.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <QAccessibleWidget>
#include <QApplication>
#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QVariant>

#include "app/ui/kit/controls/buttons.h"
#include "app/ui/kit/controls/chrome.h"
#include "app/ui/kit/icons/icon.h"
#include "app/ui/kit/paint/drawn_beneath.h"
#include "app/ui/kit/popup/chunk_facts.h"
#include "app/ui/kit/popup/title_widths.h"
#include "app/ui/kit/scroll/panel_scroll.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/kit/theme/shadow_painter.h"

namespace korvel::app::ui {

namespace {

// The property on a content widget that holds its host's address as an integer; the constructor
// writes it and `of` reads it back.
constexpr const char* kHost = "korvel.popUpListHost";

namespace Menu = Theme::Menu;
namespace Radius = Theme::Radius;
namespace Space = Theme::Space;
namespace TextSize = Theme::TextSize;
using Theme::accentFill;
using Theme::error;
using Theme::hairline;
using Theme::inkSecondary;
using Theme::surface;
using Theme::warning;

// An entry to accessibility: an item is a menu item labelled with its title (selected when
// ticked) whose action picks it; a heading is a header in its own letter case; a note is
// its text; a separator is hidden.
QAccessible::Role entryRole(const PopUpEntry& entry) {
    // Whatever is not one of the three kinds tested falls through to Separator, so a kind added to
    // the variant needs a test of its own here.
    if (std::holds_alternative<PopUpItem>(entry.kind)) return QAccessible::MenuItem;
    if (std::holds_alternative<PopUpEntry::Heading>(entry.kind)) return QAccessible::Heading;
    if (std::holds_alternative<PopUpEntry::Note>(entry.kind)) return QAccessible::StaticText;
    return QAccessible::Separator;
}

// Adds to the state passed in, leaving its other flags alone. It serves row widgets as well as
// main-list rows that have no widget, which `accessibleRowState` describes from the entry.
QAccessible::State entryState(QAccessible::State state, const PopUpEntry& entry) {
    if (const PopUpItem* item = entry.asItem()) {
        state.selected = item->ticked;
        state.disabled = !item->enabled;
        state.hasPopup = item->side.has_value();
    }
    if (std::holds_alternative<PopUpEntry::Separator>(entry.kind)) state.invisible = true;
    return state;
}

QString entryName(const PopUpEntry& entry) {
    if (const auto* item = std::get_if<PopUpItem>(&entry.kind)) return item->title;
    if (const auto* heading = std::get_if<PopUpEntry::Heading>(&entry.kind)) return heading->text;
    if (const auto* note = std::get_if<PopUpEntry::Note>(&entry.kind)) return note->text;
    return {};
}

// A row in view; its parent is the list, of which it is the child of its entry's index.
class RowAccessible final : public QAccessibleWidget {
public:
    explicit RowAccessible(PopUpRow* row) : QAccessibleWidget(row) {}
    PopUpRow* row() const { return static_cast<PopUpRow*>(widget()); }
    QAccessible::Role role() const override { return entryRole(row()->entry()); }
    QAccessible::State state() const override { return entryState(QAccessibleWidget::state(), row()->entry()); }
    QString text(QAccessible::Text kind) const override {
        return kind == QAccessible::Name ? entryName(row()->entry()) : QAccessibleWidget::text(kind);
    }
    QAccessibleInterface* parent() const override {
        // A main row's widget parent is the scrolled column, so the list is named in its place. A
        // side row, or a row whose list is already dropped, keeps its widget parent.
        if (!row()->isSide())
            if (PopUpListView* list = row()->host()->listView()) return QAccessible::queryAccessibleInterface(list);
        return QAccessibleWidget::parent();
    }
    QStringList actionNames() const override {
        return row()->entry().enabledItem() ? QStringList{pressAction()} : QStringList{};
    }
    void doAction(const QString& name) override {
        if (name == pressAction()) row()->press();
    }
};

// A main-list row with a side list: while that list is open, its one child is the side
// list, a menu of the side items; pressing it opens the side list.
class SideRowAccessible final : public QAccessibleWidget {
public:
    explicit SideRowAccessible(PopUpRow* row) : QAccessibleWidget(row), row_(row) {}
    QAccessible::Role role() const override { return QAccessible::MenuItem; }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        // Not tested for null: `popupAccessibleFor` makes this interface just for rows whose entry
        // is an item with a side list. The same holds wherever this class reads the item.
        const PopUpItem* item = row_->entry().asItem();
        state.disabled = !item->enabled;
        state.hasPopup = true;
        state.expandable = true;
        state.expanded = side() != nullptr;
        return state;
    }
    QString text(QAccessible::Text kind) const override {
        if (kind != QAccessible::Name) return QAccessibleWidget::text(kind);
        return row_->entry().asItem()->title;
    }
    int childCount() const override { return side() ? 1 : 0; }
    QAccessibleInterface* child(int index) const override {
        QWidget* list = side();
        return index == 0 && list ? QAccessible::queryAccessibleInterface(list) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        QWidget* list = side();
        return list && child && child->object() == list ? 0 : -1;
    }
    QStringList actionNames() const override {
        return row_->entry().enabledItem() ? QStringList{pressAction(), showMenuAction()} : QStringList{};
    }
    void doAction(const QString& name) override {
        if (row_->entry().enabledItem() && (name == pressAction() || name == showMenuAction()))
            row_->host()->lists().openSide(row_->index());
    }

private:
    // The side list drawn beside this row, when it is open.
    QWidget* side() const {
        // The view and the model are both asked, because the model changes first and the view
        // follows in `sync`; in between, a view still there for this row does not count as open.
        PopUpSideListView* list = row_->host()->sideView();
        return list && list->owner() == row_->index() && row_->host()->lists().side() == row_->index() ? list : nullptr;
    }
    PopUpRow* row_;
};

// The side list: a menu named by its row, whose parent is that row.
class SideListAccessible final : public QAccessibleWidget {
public:
    explicit SideListAccessible(PopUpSideListView* list) : QAccessibleWidget(list, QAccessible::PopupMenu), list_(list) {}
    QString text(QAccessible::Text kind) const override {
        if (kind != QAccessible::Name) return QAccessibleWidget::text(kind);
        PopUpRow* row = owner();
        return row ? row->entry().asItem()->title : QString();
    }
    QAccessibleInterface* parent() const override {
        PopUpRow* row = owner();
        return row ? QAccessible::queryAccessibleInterface(row) : QAccessibleWidget::parent();
    }

private:
    // Searches the rows that have widgets. When the owning row is scrolled out of view the result
    // is null, and the side list then has an empty name and its plain widget parent.
    PopUpRow* owner() const {
        PopUpListView* main = list_->host()->listView();
        if (!main) return nullptr;
        for (PopUpRow* row : main->rows())
            if (row && row->index() == list_->owner()) return row;
        return nullptr;
    }
    PopUpSideListView* list_;
};

// The layer: its children are the list, not the side list, which its row holds.
class HostAccessible final : public QAccessibleWidget {
public:
    explicit HostAccessible(PopUpListHost* host) : QAccessibleWidget(host, QAccessible::Pane), host_(host) {}
    int childCount() const override { return static_cast<int>(children().size()); }
    QAccessibleInterface* child(int index) const override {
        const auto shown = children();
        return index >= 0 && index < static_cast<int>(shown.size()) ? QAccessible::queryAccessibleInterface(shown[index])
                                                                      : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto shown = children();
        for (std::size_t i = 0; i < shown.size(); ++i)
            if (child && child->object() == shown[i]) return static_cast<int>(i);
        return -1;
    }

private:
    // The side list is left out because its row already reports it as a child. Dropped lists are
    // hidden before their delayed deletion, so they are left out at once. `isHidden` tests the
    // child's own flag, so the answer does not depend on whether the layer itself is on screen.
    std::vector<QWidget*> children() const {
        std::vector<QWidget*> shown;
        for (QObject* object : host_->children())
            if (auto* widget = qobject_cast<QWidget*>(object);
                widget && !widget->isHidden() && widget != host_->sideView())
                shown.push_back(widget);
        return shown;
    }
    PopUpListHost* host_;
};

// Called by Qt for objects that need an interface. A main-list row with a side list gets the
// interface that can hold it; side rows get the plain one. Other objects, the main list among
// them, get null, which lets Qt try its other factories.
QAccessibleInterface* popupAccessibleFor(const QString&, QObject* object) {
    if (auto* row = dynamic_cast<PopUpRow*>(object)) {
        const PopUpItem* item = row->entry().asItem();
        if (item && item->side && !row->isSide()) return new SideRowAccessible(row);
        return new RowAccessible(row);
    }
    if (auto* side = dynamic_cast<PopUpSideListView*>(object)) return new SideListAccessible(side);
    if (auto* host = dynamic_cast<PopUpListHost*>(object)) return new HostAccessible(host);
    return nullptr;
}

// Measuring and painting both take their fonts from here, so a measured width fits what is drawn.
// The pixel size is a whole number, any fraction cut off.
QFont rowFont(const QWidget* widget, double size, QFont::Weight weight = QFont::Normal) {
    QFont f = widget->font();
    f.setPixelSize(static_cast<int>(size));
    f.setWeight(weight);
    return f;
}

// A chunk's widest line, without and with the icon column, and whether an item of it has
// an icon; kept for the chunk while it lives, with the font it was measured in, so that a
// kept run opened again costs a look-up a chunk. A derived chunk has its base's lines, and
// is not made for them. At most some thousands: the entries of chunks gone are dropped
// first.
struct ChunkWidth {
    // Tells whether the record is still about the same chunk. The map is keyed by address, and a
    // new chunk may be put where a freed one was; comparing the locked pointer shows the
    // difference.
    std::weak_ptr<const PopUpChunk> chunk;
    QString font;
    // Both widths are kept because a chunk cannot tell which one applies: an icon in another chunk
    // of the same list moves the titles of this one too.
    double plain = 0, iconed = 0;
    bool icons = false;
};
// One map for the whole program, read and changed without a lock, so its users must stay on the
// widgets' thread.
std::unordered_map<const void*, ChunkWidth>& chunkWidths() {
    static std::unordered_map<const void*, ChunkWidth> kept;
    return kept;
}

// The list's width that shows each of its lines whole, as its rows draw them. A chunk is
// walked once for its font (see `ChunkWidth`), and an item's title measured once and kept
// in `measured` (a title under each of its sections, or in another list, costs a lookup);
// those not measured yet are measured together, first.
double wholeWidth(const PopUpEntries& entries, const QWidget* widget, QHash<QString, double>& measured) {
    const QFont bodyFont = rowFont(widget, TextSize::body);
    const QString fontKey = widget->font().key();
    auto& known = chunkWidths();
    // Trimmed before any look-up, since the `at` calls at the end need a record for each chunk of
    // this run. Of 5000 records with 1500 expired, 3500 stay; with only 500 expired, 4500 are
    // still too many and the map is emptied, which costs measuring again but loses nothing else.
    if (known.size() > 4096) std::erase_if(known, [](const auto& kept) { return kept.second.chunk.expired(); });
    if (known.size() > 4096) known.clear();
    // A chunk shown more than once (a run of items under each of several sections) is
    // walked once.
    std::vector<const PopUpEntries::Chunk*> fresh;
    std::unordered_set<const void*> walked;
    for (const PopUpEntries::Chunk& shown : entries.chunks()) {
        const PopUpEntries::Chunk& chunk = PopUpChunk::shape(shown);
        auto found = known.find(chunk.get());
        // A chunk is walked again when it has no record, when the record belongs to an earlier
        // chunk at that address, or when the font differs. The insertion into `walked` comes last,
        // so it runs for those chunks alone and fails for a repeat.
        if ((found == known.end() || found->second.chunk.lock() != chunk || found->second.font != fontKey) &&
            walked.insert(chunk.get()).second)
            fresh.push_back(&chunk);
    }
    if (!fresh.empty()) {
        const QFontMetricsF small(rowFont(widget, TextSize::callout));
        QFont headingFont = rowFont(widget, TextSize::caption);
        // The same spacing and capitals as in `PopUpRow::paintEvent`; a change in one place
        // without the other would leave headings cut or the list too wide.
        headingFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
        const QFontMetricsF heading(headingFont);
        std::vector<QString> unmeasured;
        for (const PopUpEntries::Chunk* chunk : fresh)
            for (const PopUpEntry& entry : **chunk)
                if (const PopUpItem* item = entry.asItem(); item && !measured.contains(item->title)) unmeasured.push_back(item->title);
        if (!unmeasured.empty()) {
            // Widths made ready by `measureAhead` are taken up here. The titles are then checked
            // against `measured` once more, so that those now present are not measured again.
            TitleWidths::takeAhead(widget->font());
            std::erase_if(unmeasured, [&](const QString& title) { return measured.contains(title); });
            // Sorting puts equal titles side by side for `unique`: Copy, Paste, Copy becomes Copy,
            // Paste and two measurements. `widths[i]` belongs to `unmeasured[i]`, so the order
            // must not change between measuring and inserting.
            std::sort(unmeasured.begin(), unmeasured.end());
            unmeasured.erase(std::unique(unmeasured.begin(), unmeasured.end()), unmeasured.end());
            const std::vector<double> widths = TitleWidths::measure(unmeasured, bodyFont);
            for (std::size_t i = 0; i < unmeasured.size(); ++i) measured.insert(unmeasured[i], widths[i]);
        }
        for (const PopUpEntries::Chunk* chunk : fresh) {
            ChunkWidth width{*chunk, fontKey};
            for (const PopUpEntry& entry : **chunk) {
                // A separator leaves both at 0 and so never widens the list. Headings and notes
                // leave `column` at 0 because their text is drawn from the inset, without the
                // shift for icons.
                double line = 0, column = 0;
                if (const auto* h = std::get_if<PopUpEntry::Heading>(&entry.kind))
                    line = heading.horizontalAdvance(h->text.toUpper());
                else if (const auto* note = std::get_if<PopUpEntry::Note>(&entry.kind))
                    line = small.horizontalAdvance(note->text);
                else if (const PopUpItem* item = entry.asItem()) {
                    line = measured.value(item->title);
                    column = Menu::icon + Space::tight;
                    width.icons = width.icons || item->icon.has_value();
                    // The room for the side list's glyph and for the shortcut is the room that
                    // `PopUpRow::paintEvent` takes off the title's right edge.
                    if (item->side) line += TextSize::micro + Space::tight;
                    if (item->shortcut) line += small.horizontalAdvance(*item->shortcut) + Space::item;
                }
                width.plain = std::max(width.plain, line);
                // With a heading of 150, an item of 140 and an icon column of 20, `plain` is 150
                // and `iconed` is 160: the widest line may be a different one once icons shift the
                // items.
                width.iconed = std::max(width.iconed, line + column);
            }
            // Assigns over an old record as well: one for another font or for a chunk that is gone
            // sits under this same key.
            known.insert_or_assign(chunk->get(), std::move(width));
        }
    }
    // Settled over the whole run before any width is chosen, because one icon anywhere moves every
    // item's title.
    bool icons = false;
    for (const PopUpEntries::Chunk& chunk : entries.chunks()) icons = icons || known.at(PopUpChunk::shape(chunk).get()).icons;
    double widest = 0;
    for (const PopUpEntries::Chunk& chunk : entries.chunks()) {
        const ChunkWidth& width = known.at(PopUpChunk::shape(chunk).get());
        widest = std::max(widest, icons ? width.iconed : width.plain);
    }
    // The padding counts twice, as a row is inset by it on both sides. One pixel is added before
    // rounding up: lines of 100.2 with 40 of insets and padding come to 141.2 and give 142.
    return std::ceil(widest + Menu::textInset + Menu::trailingInset + 2 * Menu::padding + 1);
}

}  // namespace

void paintListFace(QPainter& painter, const QRectF& box, Appearance appearance) {
    QPainterPath shape = roundedShape(box, Radius::well);
    // The popover material: the panel's face, nearly opaque (nothing behind a window is
    // blurred on these desktops).
    QColor face = surface.color(appearance);
    face.setAlphaF(0.98f);
    painter.fillPath(shape, face);
    painter.setPen(QPen(hairline.color(appearance), 0.5));
    painter.setBrush(Qt::NoBrush);
    // The pen is 0.5 wide and centred on its path, so drawing the outline 0.25 inside the box
    // keeps the whole stroke within it; the radius shrinks by as much to stay concentric with the
    // face.
    painter.drawPath(roundedShape(box.adjusted(0.25, 0.25, -0.25, -0.25), Radius::well - 0.25));
}

// The host -------------------------------------------------------------------------------

PopUpListHost::PopUpListHost(QWidget* content, std::shared_ptr<PopUpLists> lists)
    : QWidget(content), lists_(std::move(lists)) {
    // Accessibility factories belong to the whole program, so a static makes sure that the first
    // host installs this one and later hosts do not install it again.
    static const bool installed = (QAccessible::installFactory(&popupAccessibleFor), true);
    (void)installed;
    AccessibleRows::install();
    setObjectName("pop-up-list-host");
    hide();
    // The layer is a plain child of the content, in no layout, so it learns of a new size through
    // `eventFilter`.
    content->installEventFilter(this);
    content->setProperty(kHost, QVariant::fromValue(reinterpret_cast<quintptr>(this)));
    // The lists are shared and may outlive the host, so the callback holds a guarded pointer.
    // There is one callback per `PopUpLists`: a second host made with the same lists takes it over
    // from the first.
    QPointer<PopUpListHost> self(this);
    lists_->changed = [self] {
        if (self) self->sync();
    };
}

// Returns the host already serving `content`, found on it or on a parent, unless a sheet or given
// lists ask for one of their own. A new host is a Qt child of `content`, which deletes it.
PopUpListHost* PopUpListHost::install(QWidget* content, bool sheet, std::shared_ptr<PopUpLists> given) {
    PopUpListHost* outer = of(content);
    if (outer && !given && !sheet) return outer;
    return new PopUpListHost(content, given ? std::move(given) : std::make_shared<PopUpLists>());
}

// The search begins at the widget itself and stops at the nearest host, so a widget in a sheet
// finds the sheet's host before the window's. Null when no parent has one.
PopUpListHost* PopUpListHost::of(const QWidget* widget) {
    for (const QWidget* at = widget; at; at = at->parentWidget()) {
        QVariant value = at->property(kHost);
        if (value.isValid()) return reinterpret_cast<PopUpListHost*>(value.value<quintptr>());
    }
    return nullptr;
}

// The part of `region`, in the widget's coordinates, that the visible lists leave free. A widget
// at (100, 50) in its window under a 200 by 300 list at (120, 60) loses the box at (20, 10) of
// that size. The region comes back whole with no host, a hidden one, or one in another window.
QRegion PopUpListHost::uncovered(const QWidget* widget, const QRegion& region) {
    const PopUpListHost* host = of(widget);
    if (!host || host->isHidden() || host->window() != widget->window()) return region;
    QRegion left = region;
    for (const QWidget* view : {static_cast<const QWidget*>(host->list_), static_cast<const QWidget*>(host->sideList_)})
        if (view && view->isVisible())
            left -= QRect(widget->mapFrom(widget->window(), view->mapTo(view->window(), QPoint(0, 0))), view->size());
    return left;
}

void PopUpListHost::measureAhead(const PopUpEntries& entries, const QWidget* widget) {
    const QWidget* host = of(widget);
    if (!host) return;
    std::vector<QString> titles;
    titles.reserve(entries.size());
    // Read through the chunks' shapes: a derived chunk is not made for its titles.
    for (const PopUpEntries::Chunk& chunk : entries.chunks())
        for (const PopUpEntry& entry : *PopUpChunk::shape(chunk))
            if (const PopUpItem* item = entry.asItem()) titles.push_back(item->title);
    // Uses the host's font, not the widget's: `sync` measures with the host's, and widths made for
    // another font would be of no use to it.
    TitleWidths::measureAhead(std::move(titles), host->font(), rowFont(host, TextSize::body));
}

// `titles` is handed over uncalled. False means that no host was found and nothing was handed
// over.
bool PopUpListHost::measureAhead(std::function<std::vector<QString>()> titles, const QWidget* widget) {
    const QWidget* host = of(widget);
    if (!host) return false;
    TitleWidths::measureAhead(std::move(titles), host->font(), rowFont(host, TextSize::body));
    return true;
}

bool PopUpListHost::eventFilter(QObject* watched, QEvent* event) {
    // A hidden layer is skipped because `sync` gives it its size when it next shows. The event is
    // not consumed, so the content still handles its own resize.
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible()) {
        setGeometry(parentWidget()->rect());
        sync();
    }
    return false;
}

void PopUpListHost::mousePressEvent(QMouseEvent*) {
    // A press anywhere outside the lists closes them; the control under it never sees it.
    if (auto hidden = lists_->hide()) lists_->returnFocus(*hidden);
}

// The shadows fall outside the lists' boxes, so the layer beneath them draws them; that is why
// `sync` updates the layer when a box comes, goes or moves.
void PopUpListHost::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    for (QWidget* view : {static_cast<QWidget*>(list_), static_cast<QWidget*>(sideList_)})
        if (view && view->isVisible()) paintShadow(p, roundedShape(QRectF(view->geometry()), Radius::well), Menu::shadow);
}

// Deletion is delayed because a drop can come from an event handler of the list or of one of its
// rows, which must still exist when the call returns. The scroll and highlight memories are
// cleared too, so that the next list starts without the last one's.
void PopUpListHost::dropList() {
    dropSide();
    if (!list_) return;
    list_->hide();
    list_->deleteLater();
    list_ = nullptr;
    listOwner_ = 0;
    scrolled_.reset();
    litRow_.reset();
}

void PopUpListHost::dropSide() {
    if (!sideList_) return;
    sideList_->hide();
    sideList_->deleteLater();
    sideList_ = nullptr;
    sideIndex_.reset();
}

// Brings the layer in line with the model and may be called at any time. The order matters: the
// main list is placed and scrolled first, which refreshes the row frames, and the side list is
// then placed beside its row's frame.
void PopUpListHost::sync() {
    const auto& shown = lists_->shown();
    if (!shown) {
        dropList();
        hide();
        return;
    }
    QSizeF size = parentWidget()->size();
    if (!isVisible()) {
        setGeometry(parentWidget()->rect());
        show();
    }
    // Lifts the layer over siblings that were added to the content after it.
    raise();
    // At least its own width, and wide enough for its longest line where the window allows
    // (measured once a list: a highlight's move does not measure thousands of lines).
    const bool fresh = !list_ || listOwner_ != shown->owner;
    // Both values last as long as this view. Closing drops the view, so the same button's next
    // opening measures its new entries.
    if (fresh) {
        whole_ = wholeWidth(shown->entries, this, TitleWidths::kept(font()));
        tall_ = PopUpLists::height(shown->entries);
    }
    // The wider of the two is asked for: a button's 180 with a longest line of 240 asks for 240,
    // and `frame` is given the window's size to fit it to.
    QRectF f = PopUpLists::frame(shown->anchor, std::max(shown->width, whole_), tall_, size);
    // What a change costs follows what it changed: a new highlight redraws the two rows
    // it concerns, and only a list that came, moved or changed its side list redraws the
    // shadows (a list of thousands of rows is not walked for a pointer's move).
    bool reshaped = false;
    if (fresh) {
        // The old list goes before the new one is built; the new one is sized before it is shown
        // and shown before it takes the focus.
        dropList();
        list_ = new PopUpListView(this, *shown);
        listOwner_ = shown->owner;
        list_->setGeometry(f.toAlignedRect());
        list_->show();
        list_->setFocus(Qt::PopupFocusReason);
        reshaped = true;
    } else if (list_->geometry() != f.toAlignedRect()) {
        list_->setGeometry(f.toAlignedRect());
        // Rows keep their place within the list when it moves, so nothing else would refresh their
        // frames in the host's coordinates.
        list_->report();
        reshaped = true;
    }
    // The whole-pixel box actually used is written back, not the computed one: a frame from 10.4
    // to 210.6 becomes 10 to 211. The side list below is placed against this box.
    lists_->listFrame = QRectF(list_->geometry());
    // Scrolls when the model asks for another place than last time. Doing so on every call would
    // undo the user's own scrolling at the next highlight.
    if (lists_->scrolledTo() != scrolled_) {
        scrolled_ = lists_->scrolledTo();
        if (scrolled_) list_->scrollTo(*scrolled_);
    }
    // Redraws the row that loses the highlight and the one that gains it, then remembers the new
    // one: from 3 to 4, rows 3 and 4 are redrawn. An index out of range, or a row without a
    // widget, is passed over.
    auto relight = [](const std::vector<PopUpRow*>& rows, std::optional<int>& lit, std::optional<int> now,
                      const std::function<void(int)>& redraw) {
        for (std::optional<int> at : {lit, now})
            if (at && *at >= 0 && *at < static_cast<int>(rows.size()) && rows[static_cast<std::size_t>(*at)]) redraw(*at);
        lit = now;
    };
    // Copied first because `relight` overwrites `litRow_`; the comparison below keeps assistive
    // tools from being told of the same row again.
    const std::optional<int> wasLit = litRow_;
    relight(list_->rows(), litRow_, lists_->highlighted(), [this](int at) { list_->updateRow(at); });
    if (litRow_ && litRow_ != wasLit && list_->hasFocus()) AccessibleRows::tellFocus(list_, *litRow_);

    auto side = lists_->side();
    const auto* entries = lists_->sideEntries();
    // Only rows with widgets have a frame, so scrolling the owning row out of view leaves nothing
    // to place the side list against, and it is dropped.
    auto rowFrame = side ? lists_->rowFrames.find(*side) : lists_->rowFrames.end();
    if (!side || !entries || rowFrame == lists_->rowFrames.end()) {
        if (sideList_) reshaped = true;
        dropSide();
    } else {
        if (!sideList_ || sideIndex_ != side) {
            dropSide();
            sideList_ = new PopUpSideListView(this, *entries, *side);
            sideIndex_ = side;
            sideList_->show();
            // The remembered index belonged to another side list's rows.
            litSide_.reset();
        }
        QRectF s = PopUpLists::sideFrameFor(rowFrame->second, lists_->listFrame,
                                            PopUpLists::sideWidth(*entries, rowFont(this, TextSize::body)),
                                            PopUpLists::height(*entries), size);
        if (sideList_->geometry() != s.toAlignedRect()) {
            sideList_->setGeometry(s.toAlignedRect());
            reshaped = true;
        }
        // Its box may overlap the main list's, so it is kept on top. Its rows are reported after
        // it is placed, as their frames are in the host's coordinates.
        sideList_->raise();
        lists_->sideFrame = QRectF(sideList_->geometry());
        sideList_->report();
        relight(sideList_->rows(), litSide_, lists_->sideHighlighted(),
                [this](int at) { sideList_->rows()[static_cast<std::size_t>(at)]->update(); });
    }
    if (reshaped) update();
}

// Rows -----------------------------------------------------------------------------------

PopUpRow::PopUpRow(PopUpListHost* host, const PopUpEntry& entry, int index, bool side, bool icons, QWidget* parent)
    : QWidget(parent), host_(host), entry_(entry), index_(index), side_(side), icons_(icons) {
    setMouseTracking(true);
    // Disabling the widget as well keeps Qt from handing presses to the handlers of an item that
    // cannot be picked.
    if (const PopUpItem* item = entry_.asItem()) {
        setToolTip(item->help.value_or(QString()));
        setEnabled(item->enabled);
    } else if (const auto* note = std::get_if<PopUpEntry::Note>(&entry_.kind)) {
        setToolTip(note->text);
    }
}

double PopUpRow::heightOf(const PopUpEntry& entry) { return ChunkFacts::heightOf(entry); }

// Read from the model at each painting, so a row holds no flag that could go stale; an empty
// highlight equals no index.
bool PopUpRow::highlighted() const {
    if (!entry_.enabledItem()) return false;
    auto at = side_ ? host_->lists().sideHighlighted() : host_->lists().highlighted();
    return at == index_;
}

void PopUpRow::press() {
    if (side_)
        host_->lists().pickSide(index_);
    else
        host_->lists().pick(index_);
}

void PopUpRow::report() {
    // Filed under the entry's index in the map for its own list, as main and side rows both count
    // from 0.
    QRectF frame(mapTo(host_, QPoint(0, 0)), QSizeF(size()));
    (side_ ? host_->lists().sideRowFrames : host_->lists().rowFrames)[index_] = frame;
}

// Adds the row's last reported corner: (5, 8) in a row reported at (40, 120) is (45, 128). A row
// with no reported frame gets its local point back unchanged.
QPointF PopUpRow::inHost(QPointF local) const {
    const auto& frames = side_ ? host_->lists().sideRowFrames : host_->lists().rowFrames;
    auto found = frames.find(index_);
    return found == frames.end() ? local : local + found->second.topLeft();
}

void PopUpRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    Appearance appearance = Appearances::of(this);
    QRectF box(rect());
    QRectF text = box.adjusted(Menu::textInset, 0, -Menu::trailingInset, 0);
    if (const auto* heading = std::get_if<PopUpEntry::Heading>(&entry_.kind)) {
        QFont f = rowFont(this, TextSize::caption);
        f.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
        p.setFont(f);
        p.setPen(inkSecondary.color(appearance));
        drawLine(p, text, heading->text.toUpper());
        return;
    }
    if (const auto* note = std::get_if<PopUpEntry::Note>(&entry_.kind)) {
        p.setFont(rowFont(this, TextSize::callout));
        p.setPen(inkSecondary.color(appearance));
        drawLine(p, text, note->text);
        return;
    }
    if (std::holds_alternative<PopUpEntry::Separator>(entry_.kind)) {
        // Half a pixel thick around the middle and 9 in from each end: in a row 200 wide it runs
        // from 9 to 191.
        p.fillRect(QRectF(9, box.center().y() - 0.25, box.width() - 18, 0.5), hairline.color(appearance));
        return;
    }
    const PopUpItem& item = *entry_.asItem();
    bool lit = highlighted();
    if (lit) p.fillPath(roundedShape(box, Radius::inner), accentFill.color(appearance));
    // Set after the highlight is filled, so it fades the marks and text drawn from here on.
    p.setOpacity(item.enabled ? 1 : 0.4);
    // A destructive item gives up its error colour while highlighted and is drawn in the ordinary
    // ink on the accent fill.
    QColor ink = (item.destructive && !lit ? error : Theme::ink).color(appearance);
    QColor secondary = (lit ? Theme::ink : inkSecondary).color(appearance);
    if (item.ticked)
        Icons::paint(p, Icon::done, QRectF(Menu::tickInset, box.center().y() - 5.5, 11, 11), ink);
    double x = text.left();
    if (item.icon) {
        QColor iconInk = *item.icon == Icon::warning ? warning.color(appearance) : ink;
        Icons::paint(p, *item.icon, QRectF(x, box.center().y() - Menu::icon / 2, Menu::icon, Menu::icon), iconInk);
    }
    // An item without an icon still leaves the column free when another in the list has one, so
    // that the titles line up.
    if (item.icon || icons_) x += Menu::icon + Space::tight;
    // Moves left past the side list's glyph and then the shortcut; the title gets what remains
    // between `x` and here. In a very narrow row that could be negative, so its width stops at 0.
    double right = text.right();
    if (item.side) {
        double glyph = TextSize::micro;
        Icons::paint(p, Icon::deeper, QRectF(right - glyph, box.center().y() - glyph / 2, glyph, glyph), secondary);
        right -= glyph + Space::tight;
    }
    if (item.shortcut) {
        p.setFont(rowFont(this, TextSize::callout));
        p.setPen(secondary);
        double w = QFontMetricsF(p.font()).horizontalAdvance(*item.shortcut);
        drawLine(p, QRectF(right - w, box.top(), w, box.height()), *item.shortcut);
        right -= w + Space::item;
    }
    p.setFont(rowFont(this, TextSize::body));
    p.setPen(ink);
    drawLine(p, QRectF(x, box.top(), std::max(0.0, right - x), box.height()), item.title);
}

// In a side list disabled items report the hover as well; in the main list only enabled ones do.
// Headings, notes and separators do neither.
void PopUpRow::enterEvent(QEnterEvent*) {
    if (!entry_.asItem()) return;
    if (side_)
        host_->lists().hoverSide(index_);
    else if (entry_.enabledItem())
        host_->lists().hover(index_);
}

// A main row clears the highlight only while it is its own: one that the keyboard has moved to
// another row stays when the pointer leaves.
void PopUpRow::leaveEvent(QEvent*) {
    if (!entry_.asItem()) return;
    if (side_)
        host_->lists().hoverSide(std::nullopt);
    else if (host_->lists().highlighted() == index_)
        host_->lists().hover(std::nullopt);
}

void PopUpRow::dragTo(QPointF local) {
    host_->lists().dragOver(inHost(local));
}

void PopUpRow::mousePressEvent(QMouseEvent* event) {
    // A press is handled as the start of a drag, and the pick waits for the release. Qt keeps
    // sending the pointer's moves to the pressed row even when it is over another, so positions go
    // to the model in the host's coordinates.
    if (event->button() == Qt::LeftButton) dragTo(event->position());
}

void PopUpRow::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton) dragTo(event->position());
}

void PopUpRow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) host_->lists().release(inHost(event->position()));
}

// The lists --------------------------------------------------------------------------------

// The scrolled column of a list's rows: lays them out whenever its width changes.
class PopUpListView::Column final : public QWidget {
public:
    explicit Column(PopUpListView* list) : list_(list) {}

protected:
    void resizeEvent(QResizeEvent*) override { list_->layOut(width()); }

private:
    PopUpListView* list_;
};

PopUpListView::PopUpListView(PopUpListHost* host, const PopUpLists::Shown& shown)
    : QWidget(host), host_(host), entries_(&shown.entries) {
    // `entries_` points into the `Shown` passed in and copies nothing, so that object must stay in
    // place for as long as this view reads its entries.
    setObjectName("pop-up-list");
    setAccessibleName(shown.label);
    // Promises Qt that `paintEvent` fills the whole box; in return nothing beneath is drawn before
    // it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Watches the whole application, since the widgets beneath the list may be anywhere in the
    // window; the destructor takes the filter off.
    qApp->installEventFilter(this);
    setFocusPolicy(Qt::StrongFocus);
    scroll_ = new PanelScroll(Qt::Vertical, true, std::nullopt, false, this);
    scroll_->keepOverlay();
    column_ = new Column(this);
    // Laid out by chunk, from what is kept of each: an opening walks no entries.
    layout_ = RunLayout(*entries_, Menu::padding);
    icons_ = layout_.icons();
    // One slot for each entry, null while the row has no widget, so an entry's index is its slot
    // and users must test for null.
    rows_.assign(entries_->size(), nullptr);
    column_->setFixedHeight(static_cast<int>(std::ceil(layout_.height() + Menu::padding)));
    scroll_->setContent(column_);
    // Keeps the focus on the list itself, whose `keyPressEvent` passes the keys to the model.
    scroll_->setFocusPolicy(Qt::NoFocus);
    QObject::connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { place(); });
}

PopUpListView::~PopUpListView() { qApp->removeEventFilter(this); }

bool PopUpListView::eventFilter(QObject* watched, QEvent* event) {
    // A part of the window beneath the list that lies wholly in its box (a jump of its
    // rows repaints the window there) is drawn over whole by the list, which is opaque:
    // it is not drawn, but when it is drawn for the list itself.
    if (event->type() != QEvent::Paint || drawingBeneath_ || !watched->isWidgetType() || !isVisible()) return false;
    // Reached for paint events alone: the filter sees each event of the application, so the cheap
    // test of the type comes first.
    const auto& widget = static_cast<const QWidget&>(*watched);
    if (!liesBeneath(widget, *this)) return false;
    const QRect box(mapTo(window(), QPoint(0, 0)), size());
    const QRegion region = static_cast<QPaintEvent*>(event)->region().translated(widget.mapTo(window(), QPoint(0, 0)));
    // A region that reaches even one pixel outside the box is let through whole. Returning true
    // keeps the paint from the widget.
    if ((region - box).isEmpty()) {
        ++beneathLeft_;
        return true;
    }
    return false;
}

void PopUpListView::resizeEvent(QResizeEvent*) {
    backdrop_ = QImage();
    scroll_->setGeometry(rect());
    // The column lays its rows out when its own size changes; a list that grew in height alone
    // still needs rows for the new space.
    place();
}

// The backdrop holds what lies under the list at its old position, so a move makes it out of date
// as a resize does.
void PopUpListView::moveEvent(QMoveEvent*) { backdrop_ = QImage(); }

// The index is not checked here and must name a slot; `relight` in `sync` tests it before calling.
void PopUpListView::updateRow(int index) {
    // Through the list, which is opaque: a row's own update would draw the window under
    // it first.
    if (const PopUpRow* row = rows_[static_cast<std::size_t>(index)]) update(QRect(row->mapTo(this, QPoint(0, 0)), row->size()));
}

// In the column's coordinates and from the layout alone, so it also answers for rows without a
// widget, which `accessibleRowRect` depends on.
QRect PopUpListView::rowFrame(std::size_t index) const {
    return QRect(static_cast<int>(Menu::padding), static_cast<int>(std::round(layout_.top(index))),
                 static_cast<int>(column_->width() - 2 * Menu::padding),
                 static_cast<int>(std::round(layout_.rowHeight(index))));
}

void PopUpListView::layOut(int) {
    // `madeFrom_` up to but not including `madeTo_` bounds the slots that may hold a widget, so
    // the rest of a long list is not visited.
    for (std::size_t i = madeFrom_; i < madeTo_; ++i)
        if (rows_[i]) rows_[i]->setGeometry(rowFrame(i));
    place();
}

void PopUpListView::place() {
    // Rows are made for what the list shows, a row more at either end, and dropped once
    // out of view: a list of thousands costs the rows in view.
    const int top = scroll_->verticalScrollBar()->value();
    // The taller of the two heights is used, so that a viewport smaller than the list, as before
    // it is laid out, does not leave rows out.
    const int bottom = top + std::max(scroll_->viewport()->height(), height());
    const double reach = Menu::row;
    // `upTo` counts the rows that start by a given height. If it gives 12 for the top and 31 for
    // the bottom, slots 11 to 30 are filled: the row before the first and those up to the last.
    const std::size_t first = layout_.upTo(top - reach);
    const std::size_t from = first > 0 ? first - 1 : 0;
    const std::size_t to = std::min(layout_.upTo(bottom + reach), rows_.size());
    for (std::size_t i = madeFrom_; i < madeTo_; ++i)
        if ((i < from || i >= to) && rows_[i]) {
            // The slot is emptied at once so that no one finds the old row, while the widget
            // itself is deleted later: this can run inside one of its own events.
            PopUpRow* gone = std::exchange(rows_[i], nullptr);
            gone->hide();
            gone->deleteLater();
        }
    madeFrom_ = from;
    // Keeps the range from turning backwards when `from` lies past `to`; it is then empty.
    madeTo_ = std::max(from, to);
    for (std::size_t i = from; i < to; ++i) {
        // Rows that stay in view keep their widgets, so a small scroll makes just the few that
        // came in.
        if (rows_[i]) continue;
        auto* row = new PopUpRow(host_, (*entries_)[i], static_cast<int>(i), false, icons_, column_);
        row->setGeometry(rowFrame(i));
        row->show();
        rows_[i] = row;
    }
    report();
}

void PopUpListView::report() {
    // Cleared first, so the frames of rows dropped by scrolling do not linger. `sync` takes a
    // missing frame to mean that the row is out of view.
    host_->lists().rowFrames.clear();
    for (std::size_t i = madeFrom_; i < madeTo_; ++i)
        if (rows_[i]) rows_[i]->report();
}

int PopUpListView::scrollOffset() const {
    return scroll_->verticalScrollBar()->value();
}

void PopUpListView::scrollTo(int index) {
    if (index < 0 || index >= static_cast<int>(entries_->size())) return;
    const auto at_ = static_cast<std::size_t>(index);
    // Aims to centre the row. With rows 28 high from 0 in a view of 300, row 22 spans 616 to 644,
    // its middle is 630, and `at` becomes 480.
    double middle = layout_.top(at_) + layout_.rowHeight(at_) / 2.0;
    QScrollBar* bar = scroll_->verticalScrollBar();
    int at = std::clamp(static_cast<int>(std::round(middle - scroll_->viewport()->height() / 2.0)), bar->minimum(),
                        bar->maximum());
    // The row at the top edge is shown whole: the list starts at the top of the row it
    // would cut. At the end of its scroll the list shows its last row whole instead (the
    // top row gives way): moving up from there would cut the last one at the bottom.
    if (at > bar->minimum() && at < bar->maximum()) {
        // Continuing that example, `upTo(480)` is 18, so the row at the top edge is 17; it spans
        // 476 to 504 and would be cut, so the list starts at 476 instead.
        if (const std::size_t above = layout_.upTo(static_cast<double>(at)); above > 0) {
            const std::size_t c = above - 1;
            const int rowTop = static_cast<int>(std::round(layout_.top(c)));
            if (rowTop <= at && at < rowTop + static_cast<int>(std::round(layout_.rowHeight(c)))) at = rowTop;
        }
    }
    bar->setValue(at);
    // Called outright because a scroll bar set to the value it already has sends no signal, and
    // the rows would not be brought up to date.
    place();
}

// Answers from the entry, not from a row widget, so rows far out of view have a name too. The help
// text is an item's description; other texts are empty.
QString PopUpListView::accessibleRowText(int row, QAccessible::Text text) const {
    const PopUpEntry& entry = (*entries_)[static_cast<std::size_t>(row)];
    if (text == QAccessible::Name) return entryName(entry);
    if (const PopUpItem* item = entry.asItem(); item && text == QAccessible::Description) return item->help.value_or(QString());
    return {};
}

QAccessible::Role PopUpListView::accessibleRowRole(int row) const { return entryRole((*entries_)[static_cast<std::size_t>(row)]); }

QAccessible::State PopUpListView::accessibleRowState(int row) const {
    const PopUpEntry& entry = (*entries_)[static_cast<std::size_t>(row)];
    QAccessible::State state;
    if (entry.enabledItem()) {
        state.focusable = true;
        state.focused = accessibleFocusRow() == row;
    }
    // Here offscreen means that no widget is made for the row at present.
    state.offscreen = !rows_[static_cast<std::size_t>(row)];
    return entryState(state, entry);
}

QRect PopUpListView::accessibleRowRect(int row) const {
    const QRect frame = rowFrame(static_cast<std::size_t>(row));
    return QRect(column_->mapToGlobal(frame.topLeft()), frame.size());
}

QStringList PopUpListView::accessibleRowActions(int row) const {
    const PopUpItem* item = (*entries_)[static_cast<std::size_t>(row)].enabledItem();
    // Headings, notes, separators and disabled items offer no actions, and `accessibleRowAction`
    // ignores a request for one on them.
    if (!item) return {};
    QStringList actions{QAccessibleActionInterface::pressAction(), QAccessibleActionInterface::setFocusAction()};
    if (item->side) actions << QAccessibleActionInterface::showMenuAction();
    return actions;
}

void PopUpListView::accessibleRowAction(int row, const QString& action) {
    const PopUpItem* item = (*entries_)[static_cast<std::size_t>(row)].enabledItem();
    if (!item) return;
    PopUpLists& lists = host_->lists();
    if (action == QAccessibleActionInterface::setFocusAction())
        lists.highlightAt(row);
    else if (item->side)
        lists.openSide(row);
    else
        lists.pick(row);
}

int PopUpListView::accessibleRowOf(const QObject* widget) const {
    const auto* row = dynamic_cast<const PopUpRow*>(widget);
    // Only a row sitting directly in this list's column has an index here; a side row, another
    // widget or null gives -1.
    return row && !row->isSide() && row->parentWidget() == column_ ? row->index() : -1;
}

int PopUpListView::accessibleFocusRow() const { return host_->lists().highlighted().value_or(-1); }

void PopUpListView::paintEvent(QPaintEvent*) {
    const Appearance look = Appearances::of(this);
    // The picture is kept between paints, so a highlight's redraw copies it and does not draw the
    // window again. It is remade after a move or resize, which empty it, and on a change of
    // appearance or pixel ratio.
    if (backdrop_.isNull() || backdropLook_ != look || backdrop_.devicePixelRatio() != devicePixelRatioF()) {
        // Raised around this one call so that `eventFilter` lets the widgets beneath paint;
        // without it they would be held back and missing from the backdrop.
        drawingBeneath_ = true;
        backdrop_ = drawnBeneath(*this);
        drawingBeneath_ = false;
        QPainter face(&backdrop_);
        face.setRenderHint(QPainter::Antialiasing);
        paintListFace(face, QRectF(rect()), look);
        backdropLook_ = look;
        ++backdropsDrawn_;
    }
    // Copied as it is: the list is opaque, and what was in the window's store here is not
    // drawn over.
    QPainter p(this);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(QPoint(0, 0), backdrop_);
}

void PopUpListView::keyPressEvent(QKeyEvent* event) {
    // A held key other than an arrow is swallowed: the Return that opened the list would otherwise
    // repeat into it and pick a row.
    if (event->isAutoRepeat() && event->key() != Qt::Key_Up && event->key() != Qt::Key_Down) {
        event->accept();
        return;
    }
    // A key the lists have no use for is ignored, so Qt offers it to the parent.
    if (!host_->lists().key(event->key(), event->text(), event->modifiers())) event->ignore();
}

PopUpSideListView::PopUpSideListView(PopUpListHost* host, const std::vector<PopUpEntry>& entries, int owner)
    : QWidget(host), host_(host), owner_(owner) {
    setObjectName("pop-up-side-list");
    double y = Menu::padding;
    // Rows are made for all the entries at once, as this list has no scrolling. Their width is not
    // known yet, so the top of each is stored on it for `resizeEvent`: with a padding of 5 and
    // rows of 28, the tops are 5, 33 and 61.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto* row = new PopUpRow(host, entries[i], static_cast<int>(i), true, false, this);
        row->setProperty("top", y);
        y += PopUpRow::heightOf(entries[i]);
        rows_.push_back(row);
    }
}

void PopUpSideListView::resizeEvent(QResizeEvent*) {
    // Tops and heights are rounded here, from the exact values, so that fractions do not add up
    // down the list.
    for (PopUpRow* row : rows_)
        row->setGeometry(static_cast<int>(Menu::padding), static_cast<int>(std::round(row->property("top").toDouble())),
                         static_cast<int>(width() - 2 * Menu::padding),
                         static_cast<int>(std::round(PopUpRow::heightOf(row->entry()))));
    report();
}

void PopUpSideListView::report() {
    // Emptied first because a previous side list may have had more rows, whose frames would
    // otherwise stay behind.
    host_->lists().sideRowFrames.clear();
    for (PopUpRow* row : rows_) row->report();
}

void PopUpSideListView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Paints the face straight onto the layer, with no kept backdrop: unlike the main list, this
    // one does not claim to be opaque, so Qt draws what lies under it first.
    paintListFace(p, QRectF(rect()), Appearances::of(this));
}

}  // namespace korvel::app::ui
