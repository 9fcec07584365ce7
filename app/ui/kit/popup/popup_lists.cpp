/*
 * Turns pointer, key and typed input into the state of one pop-up list and its side list, and
 * reports changes through `changed`. show() builds the layout and type-select index for the new
 * entries, the input methods move the highlights, and a pick closes the list before it runs the
 * item's action. Pointer hits are tested against the frames the views report, so a list takes none
 * until its frames are in. Tasks put off with `afterRest` or `defer` carry a turn number and do
 * nothing once a newer turn has begun. The static functions at the end only compute sizes and
 * places.
 */
#include "app/ui/kit/popup/popup_lists.h"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QTimer>

#include "app/ui/kit/popup/chunk_facts.h"
#include "app/ui/kit/theme/theme.h"

namespace korvel::app::ui {

namespace {

// Over a shown list's entries or a side list's alike.
template <class Entries>
std::optional<int> initialHighlight(const Entries& entries) {
    // The first enabled ticked item wins, else the first enabled one; a ticked but disabled item
    // is passed over. With item 1 enabled and item 2 ticked and enabled the result is 2; were item
    // 2 disabled it would be 1.
    std::optional<int> first;
    int i = 0;
    for (const PopUpEntry& entry : entries) {
        if (const PopUpItem* item = entry.enabledItem()) {
            if (item->ticked) return i;
            if (!first) first = i;
        }
        // Counts entries that cannot be picked too, so the result is a place in the whole list and
        // not among its items.
        ++i;
    }
    return first;
}

template <class Entries>
std::vector<int> enabledIndices(const Entries& entries) {
    std::vector<int> out;
    int i = 0;
    for (const PopUpEntry& entry : entries) {
        if (entry.enabledItem()) out.push_back(i);
        ++i;
    }
    return out;
}

template <class Entries>
const PopUpItem* enabledAt(const Entries& entries, int index) {
    if (index < 0 || index >= static_cast<int>(entries.size())) return nullptr;
    return entries[static_cast<std::size_t>(index)].enabledItem();
}

std::optional<int> asRow(std::optional<std::size_t> at) {
    return at ? std::optional<int>(static_cast<int>(*at)) : std::nullopt;
}

// Moves within the ascending `indices` and stops at the ends, without wrapping: in {1, 3, 4} from
// 3 a step of 1 gives 4, and a further one stays at 4.
std::optional<int> stepped(const std::vector<int>& indices, std::optional<int> current, int step) {
    if (indices.empty()) return std::nullopt;
    auto at = current ? std::find(indices.begin(), indices.end(), *current) : indices.end();
    // With no current row, or one that is not among the indices, a step back enters from the
    // bottom and a step forward from the top.
    if (at == indices.end()) return step <= 0 ? indices.back() : indices.front();
    long position = std::clamp<long>((at - indices.begin()) + step, 0, static_cast<long>(indices.size()) - 1);
    return indices[static_cast<std::size_t>(position)];
}

}  // namespace

// `self_` holds a pointer to this object and goes with it, so a task that locks its weak copy
// learns whether the object is still there. The three hooks set here are public and can be
// replaced, for a clock or event loop of one's own.
PopUpLists::PopUpLists() : self_(std::make_shared<PopUpLists*>(this)) {
    now = [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    afterRest = [](std::function<void()> task) { QTimer::singleShot(200, std::move(task)); };
    defer = [](std::function<void()> task) { QTimer::singleShot(0, std::move(task)); };
}

// Looked up anew from the row in `side_` on each call. The result points into the shown list's
// entries and is not the caller's to keep; null means no side list can be read.
const std::vector<PopUpEntry>* PopUpLists::sideEntries() const {
    if (!side_ || !shown_) return nullptr;
    const auto& entries = shown_->entries;
    if (*side_ < 0 || *side_ >= static_cast<int>(entries.size())) return nullptr;
    const PopUpItem* item = entries[static_cast<std::size_t>(*side_)].asItem();
    return item && item->side ? &*item->side : nullptr;
}

void PopUpLists::show(Shown shown) {
    hide();
    // Cancels a focus return still waiting from the list before, which would otherwise take the
    // focus from the one now opening.
    ++focusTurn_;
    rowFrames.clear();
    typed_.clear();
    // Found from what is kept of each chunk: a kept list of thousands is not walked.
    layout_ = RunLayout(shown.entries);
    const std::optional<int> first = layout_.initial() ? std::optional<int>(static_cast<int>(*layout_.initial())) : std::nullopt;
    // A list opens scrolled to its ticked item, the value it shows; with none ticked it
    // opens at its top, so its first lines are seen even where the first item that can
    // be picked lies far down.
    const bool ticked = layout_.ticked();
    // Both the layout and the titles are built from `shown.entries`, so they must come before the
    // move below.
    titles_ = TypedTitles(shown.entries);
    shown_ = std::move(shown);
    highlighted_ = first;
    scrolledTo_ = ticked ? first : std::nullopt;
    notify();
}

// Gives back what was shown so that the caller can return the focus; empty when nothing was shown,
// in which case nothing is notified. With a side list open the views are told twice, the first
// time while the main list is still shown.
std::optional<PopUpLists::Shown> PopUpLists::hide() {
    if (!shown_) return std::nullopt;
    closeSide();
    std::optional<Shown> was = std::move(shown_);
    shown_.reset();
    titles_ = TypedTitles();
    layout_ = RunLayout();
    highlighted_.reset();
    scrolledTo_.reset();
    rowFrames.clear();
    listFrame = QRectF();
    notify();
    return was;
}

// Only the newest turn gives the focus: a later returnFocus() or show() before the task runs makes
// it do nothing. The callback is copied into the task, so `shown` need not outlive this call.
void PopUpLists::returnFocus(const Shown& shown) {
    std::uint64_t turn = ++focusTurn_;
    std::weak_ptr<PopUpLists*> weak = self_;
    defer([weak, turn, give = shown.returnFocus] {
        auto self = weak.lock();
        if (self && (*self)->focusTurn_ == turn) give();
    });
}

void PopUpLists::closeSide() {
    if (!side_) return;
    side_.reset();
    // The main highlight stays on the row that owned the side list, so the keys go on from there.
    sideHighlighted_.reset();
    sideRowFrames.clear();
    // An empty frame contains no point, so row() finds the main rows the side list had covered
    // again.
    sideFrame = QRectF();
    notify();
}

void PopUpLists::pick(int index) {
    if (!shown_) return;
    const PopUpItem* item = enabledAt(shown_->entries, index);
    if (!item) return;
    if (item->side) {
        openSide(index);
        return;
    }
    // Copied first, since `item` belongs to the entries that hide() takes out of `shown_`. The
    // action runs last, with the list closed and the focus return only queued: if it shows another
    // list, show() cancels that return.
    auto action = item->action;
    auto hidden = hide();
    if (hidden) returnFocus(*hidden);
    action();
}

void PopUpLists::openSide(int index) {
    if (!shown_) return;
    const PopUpItem* item = enabledAt(shown_->entries, index);
    if (!item || !item->side) return;
    // Drops a pointer rest still pending, so that it does not act on the side list just opened.
    ++restTurn_;
    // Frames of another side list would match points to the wrong rows until the views report new
    // ones.
    sideRowFrames.clear();
    side_ = index;
    highlighted_ = index;
    sideHighlighted_ = initialHighlight(*item->side);
    notify();
}

void PopUpLists::pickSide(int index) {
    if (!shown_) return;
    const auto* entries = sideEntries();
    if (!entries) return;
    const PopUpItem* item = enabledAt(*entries, index);
    if (!item) return;
    auto action = item->action;
    auto hidden = hide();
    if (hidden) returnFocus(*hidden);
    action();
}

// Moves the highlight at once, but opens or closes a side list only after a rest. `scrolledTo_` is
// left alone, so the pointer does not ask for scrolling. A row that cannot be picked changes
// nothing.
void PopUpLists::hover(std::optional<int> index) {
    if (index) {
        if (!shown_ || !enabledAt(shown_->entries, *index)) return;
        highlighted_ = index;
    } else {
        // Off the rows, the highlight falls back to the row whose side list is open, or to none.
        highlighted_ = side_;
    }
    notify();
    std::uint64_t turn = ++restTurn_;
    std::weak_ptr<PopUpLists*> weak = self_;
    afterRest([weak, turn] {
        auto self = weak.lock();
        if (!self) return;
        PopUpLists& lists = **self;
        // Each hover takes a new turn, so only the last row rested on counts: with hovers at 0 and
        // 0.1 s, the task at 0.2 s does nothing and the one at 0.3 s acts.
        if (lists.restTurn_ != turn || !lists.highlighted_) return;
        if (!lists.shown_) return;
        const PopUpItem* item = lists.shown_->entries[static_cast<std::size_t>(*lists.highlighted_)].asItem();
        if (item && item->side) {
            // Resting on the row whose side list is already open leaves it as it is; opening it
            // again would reset its highlight.
            if (lists.side_ != lists.highlighted_) lists.openSide(*lists.highlighted_);
            return;
        }
        if (lists.side_) lists.closeSide();
    });
}

void PopUpLists::hoverSide(std::optional<int> index) {
    // Cancels the rest begun on a main row crossed on the way here, which could close the side
    // list under the pointer.
    ++restTurn_;
    if (!side_) return;
    highlighted_ = side_;
    if (index) {
        const auto* entries = sideEntries();
        if (entries && enabledAt(*entries, *index)) sideHighlighted_ = index;
    }
    notify();
}

// No index means that nothing was found, and the old highlight stays. Unlike hover(), it sets
// `scrolledTo_` too, so that a row reached by key can be brought into view.
void PopUpLists::highlight(std::optional<int> index) {
    if (!index) return;
    highlighted_ = scrolledTo_ = index;
    notify();
}

void PopUpLists::highlightAt(int index) {
    if (shown_ && enabledAt(shown_->entries, index)) highlight(index);
}

void PopUpLists::move(int step) {
    if (side_) {
        moveSide(step);
        return;
    }
    if (!shown_) return;
    // Stepped by chunk: the chunks between two items that can be picked are not made.
    const auto from = highlighted_ && *highlighted_ >= 0 ? std::optional<std::size_t>(*highlighted_) : std::nullopt;
    highlight(asRow(layout_.stepped(from, step)));
}

void PopUpLists::moveSide(int step) {
    const auto* entries = sideEntries();
    if (!entries) return;
    auto indices = enabledIndices(*entries);
    if (indices.empty()) return;
    sideHighlighted_ = stepped(indices, sideHighlighted_, step);
    notify();
}

void PopUpLists::home() {
    if (side_) {
        if (const auto* entries = sideEntries()) {
            auto indices = enabledIndices(*entries);
            sideHighlighted_ = indices.empty() ? std::nullopt : std::optional<int>(indices.front());
            notify();
        }
        return;
    }
    if (!shown_) return;
    highlight(asRow(layout_.firstPickable()));
}

void PopUpLists::end() {
    if (side_) {
        if (const auto* entries = sideEntries()) {
            auto indices = enabledIndices(*entries);
            sideHighlighted_ = indices.empty() ? std::nullopt : std::optional<int>(indices.back());
            notify();
        }
        return;
    }
    if (!shown_) return;
    highlight(asRow(layout_.lastPickable()));
}

void PopUpLists::type(const QString& text) {
    if (side_ || !shown_) return;
    double t = now();
    // Keys less than a second apart form one run: "a" at 10.0 and "b" at 10.9 search for "ab", and
    // "c" at 12.0 starts again with "c". The time is renewed even when the text is dropped for
    // length.
    if (t - typedAt_ < 1) {
        // A run of keys that matches no title any more is not worth growing without end.
        if (typed_.size() + text.size() <= kTypedLimit) typed_ += text;
    } else {
        typed_ = text.left(kTypedLimit);
    }
    typedAt_ = t;
    // Searches from the top of the list, not from the highlight; a run that matches no title
    // leaves the highlight where it was.
    highlight(titles_.first(typed_));
}

// Handles the keys that steer a list; they count as handled even when they change nothing, such as
// Left with no side list open. Escape closes one level at a time, the side list first.
bool PopUpLists::act(int key) {
    if (!shown_) return false;
    bool sideOpen = side_.has_value();
    switch (key) {
    case Qt::Key_Escape:
        if (sideOpen) {
            closeSide();
        } else if (auto hidden = hide()) {
            returnFocus(*hidden);
        }
        return true;
    case Qt::Key_Left: closeSide(); return true;
    case Qt::Key_Right:
        if (!sideOpen && highlighted_) openSide(*highlighted_);
        return true;
    case Qt::Key_Up: move(-1); return true;
    case Qt::Key_Down: move(1); return true;
    case Qt::Key_Home:
    case Qt::Key_PageUp: home(); return true;
    case Qt::Key_End:
    case Qt::Key_PageDown: end(); return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (sideOpen) {
            if (sideHighlighted_) pickSide(*sideHighlighted_);
        } else if (highlighted_) {
            pick(*highlighted_);
        }
        return true;
    default: return false;
    }
}

bool PopUpLists::key(int key, const QString& text, Qt::KeyboardModifiers modifiers) {
    if (!shown_) return false;
    if (act(key)) return true;
    QString left;
    for (QChar c : text)
        if (!c.isSpace() && c.category() != QChar::Other_Control) left += c;
    if (left.isEmpty()) return false;
    // Tested only after act(), so the steering keys work with Ctrl or Meta held, while other such
    // combinations are returned as not handled.
    if (modifiers & (Qt::ControlModifier | Qt::MetaModifier)) return false;
    type(left);
    return true;
}

std::optional<int> PopUpLists::row(QPointF at) const {
    // The side list overlaps the main one, so a point within it belongs to no main row.
    if (!shown_ || !listFrame.contains(at) || sideFrame.contains(at)) return std::nullopt;
    for (const auto& [index, frame] : rowFrames)
        if (frame.contains(at) && enabledAt(shown_->entries, index)) return index;
    return std::nullopt;
}

void PopUpLists::dragOver(QPointF at) {
    if (const auto* entries = sideEntries(); entries && sideFrame.contains(at)) {
        for (const auto& [index, frame] : sideRowFrames)
            if (frame.contains(at) && enabledAt(*entries, index)) {
                hoverSide(index);
                return;
            }
    }
    if (auto found = row(at)) hover(*found);
}

// Over a row this acts as a pick, which opens the side list of an item that has one. Outside both
// lists it closes them; inside one but on no row that can be picked, the list stays open.
void PopUpLists::release(QPointF at) {
    if (side_ && sideFrame.contains(at)) {
        const auto* entries = sideEntries();
        for (const auto& [index, frame] : sideRowFrames)
            if (frame.contains(at) && entries && enabledAt(*entries, index)) {
                pickSide(index);
                return;
            }
    }
    if (auto found = row(at)) {
        pick(*found);
        return;
    }
    if (!listFrame.contains(at) && !sideFrame.contains(at))
        if (auto hidden = hide()) returnFocus(*hidden);
}

namespace {

double heightOf(const std::vector<PopUpEntry>& entries) {
    double sum = 2 * Theme::Menu::padding;
    for (const auto& entry : entries) sum += ChunkFacts::heightOf(entry);
    return sum;
}

}  // namespace

double PopUpLists::height(const PopUpEntries& entries) { return RunLayout(entries, 2 * Theme::Menu::padding).height(); }

double PopUpLists::height(const std::vector<PopUpEntry>& entries) { return heightOf(entries); }

// Fits the widest title, disabled items included, plus the fixed insets, rounded up to whole units
// and never under `Theme::Menu::side`.
double PopUpLists::sideWidth(const std::vector<PopUpEntry>& entries, const QFont& font) {
    QFontMetricsF metrics(font);
    double widest = 0;
    for (const auto& entry : entries)
        if (const PopUpItem* item = entry.asItem()) widest = std::max(widest, metrics.horizontalAdvance(item->title));
    double fixed = 2 * Theme::Menu::padding + Theme::Menu::textInset + Theme::Menu::trailingInset + Theme::Space::tight +
                   Theme::Space::item;
    return std::max(Theme::Menu::side, std::ceil(fixed + widest));
}

QRectF PopUpLists::frame(QRectF anchor, double width, double content, QSizeF host) {
    double W = host.width(), H = host.height();
    // The 8 is a gap of 4 to the anchor and a margin of 4 to the host's edge.
    double below = H - anchor.bottom() - 8, above = anchor.top() - 8;
    double w = std::max(0.0, std::min(width, W - 8));
    double x = std::min(W - 4 - w, std::max(4.0, anchor.left()));
    // Below is preferred if the content fits or there is at least as much room as above. For a
    // host 600 high, an anchor from 500 to 530 and content of 300, there is 62 below and 492
    // above, so the list goes above, from 196 to 496. Content taller than the room gets a shorter
    // frame.
    if (content <= below || below >= above) return QRectF(x, anchor.bottom() + 4, w, std::max(0.0, std::min(below, content)));
    double h = std::max(0.0, std::min(above, content));
    return QRectF(x, anchor.top() - 4 - h, w, h);
}

QRectF PopUpLists::sideFrameFor(QRectF row, QRectF list, double width, double content, QSizeF host) {
    double W = host.width(), H = host.height();
    double w = std::max(0.0, std::min(width, W - 8));
    double h = std::max(0.0, std::min(content, H - 8));
    double roomRight = (W - 4) - (list.right() - 5);
    double roomLeft = list.left() + 5 - 4;
    // To the right if it fits or there is no more room on the left, overlapping the list by 5.
    // With a host 500 wide, a list from 200 to 400 and a width of 150, the right has 101 and the
    // left 201, so it starts at 55 and ends at 205.
    double x = w <= roomRight || roomRight >= roomLeft ? list.right() - 5 : list.left() + 5 - w;
    // Keeps the margin of 4 at both edges, even if the side list then covers more of the main one.
    x = std::min(W - 4 - w, std::max(4.0, x));
    double y = std::min(H - 4 - h, std::max(4.0, row.top() - 5));
    return QRectF(x, y, w, h);
}

}  // namespace korvel::app::ui
