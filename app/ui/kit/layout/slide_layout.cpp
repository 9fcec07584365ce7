/*
 * Lays items out along one axis and moves widgets smoothly when their places change. A layout pass
 * works out the target places; `frame` then writes the widgets' geometry, blending from the
 * recorded starts by the slide's progress from 0 to 1. `glide` arms the next pass to record new
 * starts, while an unarmed pass only replaces the targets. Widgets without a recorded start go
 * straight to their place.
 */
#include "app/ui/kit/layout/slide_layout.h"

#include <algorithm>
#include <cmath>

#include <QWidget>

#include "app/ui/kit/motion/frame_source.h"

namespace korvel::app::ui {

SlideLayout::SlideLayout(Qt::Orientation axis, int spacing, QWidget* parent) : QLayout(parent), axis_(axis), spacing_(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

SlideLayout::~SlideLayout() {
    // The slide is put at its end before the items go, because its frame callback walks `items_`.
    slide_.jump(1);
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void SlideLayout::addItem(QLayoutItem* item) {
    items_.push_back(item);
    invalidate();
}

void SlideLayout::insertWidget(int index, QWidget* widget) {
    addChildWidget(widget);
    auto* item = new QWidgetItem(widget);
    // Any index outside the list appends: with three items, -1, 3 and 7 all mean the end. The
    // position is worked out after addChildWidget, which can take the widget out of a layout it
    // was already in.
    const auto at = index < 0 || index > count() ? items_.end() : items_.begin() + index;
    items_.insert(at, item);
    invalidate();
}

QLayoutItem* SlideLayout::itemAt(int index) const {
    return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
}

QLayoutItem* SlideLayout::takeAt(int index) {
    if (index < 0 || index >= count()) return nullptr;
    QLayoutItem* item = items_[static_cast<std::size_t>(index)];
    items_.erase(items_.begin() + index);
    // Both maps are keyed by raw pointers, so entries must not outlast the item. A widget added
    // again later then counts as new and does not glide. The caller owns the returned item.
    if (QWidget* widget = item->widget()) {
        places_.erase(widget);
        from_.erase(widget);
    }
    invalidate();
    return item;
}

// Repeated widgets and ones not in this layout are ignored: items A, B, C, D with the order C, A,
// C become C, A, B, D. An unchanged order starts no glide.
void SlideLayout::reorder(const std::vector<QWidget*>& order, const Motion& motion) {
    std::vector<QLayoutItem*> sorted;
    for (QWidget* widget : order)
        for (QLayoutItem* item : items_)
            if (item->widget() == widget && std::ranges::find(sorted, item) == sorted.end()) sorted.push_back(item);
    for (QLayoutItem* item : items_)
        if (std::ranges::find(sorted, item) == sorted.end()) sorted.push_back(item);
    if (sorted == items_) return;
    items_ = std::move(sorted);
    glide(motion);
}

void SlideLayout::glide(const Motion& motion) {
    motion_ = motion;
    // Must be set before the setGeometry call below, which uses it up. Without a parent widget it
    // stays set until a layout pass comes.
    armed_ = true;
    invalidate();
    // Laid out now, so the glide starts from this moment's places.
    if (QWidget* host = parentWidget()) setGeometry(geometry().isValid() ? geometry() : host->rect());
}

QRect SlideLayout::placeOf(const QWidget* widget) const {
    const auto place = places_.find(widget);
    return place == places_.end() ? QRect() : place->second;
}

QSize SlideLayout::sizeHint() const {
    int along = 0, across = 0, shown = 0;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        const QSize size = item->sizeHint();
        along += axis_ == Qt::Horizontal ? size.width() : size.height();
        across = std::max(across, axis_ == Qt::Horizontal ? size.height() : size.width());
        ++shown;
    }
    // Only shown items count towards the gaps; the max keeps an empty layout from getting a
    // negative length.
    along += std::max(0, shown - 1) * spacing_;
    return axis_ == Qt::Horizontal ? QSize(along, across) : QSize(across, along);
}

QSize SlideLayout::minimumSize() const {
    const QSize ideal = sizeHint();
    // A row places its items at their ideal widths, so it cannot go below its hint.
    if (axis_ == Qt::Horizontal) return ideal;
    // Down a column, the column may be as narrow as its narrowest-allowed item: a wrapping
    // item takes more lines instead.
    int across = 0;
    for (QLayoutItem* item : items_)
        if (!item->isEmpty()) across = std::max(across, item->minimumSize().width());
    return QSize(across, ideal.height());
}

bool SlideLayout::hasHeightForWidth() const {
    if (axis_ != Qt::Vertical) return false;
    return std::ranges::any_of(items_, [](QLayoutItem* item) { return !item->isEmpty() && item->hasHeightForWidth(); });
}

// Asks for the height at the width the item will really get: offered 500 with a largest width of
// 300, it is measured at 300.
int SlideLayout::heightOf(QLayoutItem* item, int width) const {
    if (!item->hasHeightForWidth()) return item->sizeHint().height();
    return item->heightForWidth(std::min(width, item->maximumSize().width()));
}

int SlideLayout::heightForWidth(int width) const {
    int along = 0, shown = 0;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        along += heightOf(item, width);
        ++shown;
    }
    return along + std::max(0, shown - 1) * spacing_;
}

void SlideLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    int at = axis_ == Qt::Horizontal ? rect.left() : rect.top();
    // Built apart from `places_`, which must still hold the previous pass when the armed branch
    // checks which widgets were placed before.
    std::map<const QWidget*, QRect> places;
    for (QLayoutItem* item : items_) {
        QWidget* widget = item->widget();
        // Hidden widgets get no place, so one shown again later is treated as new.
        if (!widget || item->isEmpty()) continue;
        const QSize ideal = item->sizeHint();
        const QSize largest = item->maximumSize();
        QRect place;
        if (axis_ == Qt::Horizontal) {
            // An item at most 24 high in a row of 40 sits 8 down.
            const int height = std::min(rect.height(), largest.height());
            place = QRect(at, rect.top() + (rect.height() - height) / 2, ideal.width(), height);
            at += ideal.width() + spacing_;
        } else {
            const int width = std::min(rect.width(), largest.width());
            const int height = heightOf(item, width);
            place = QRect(rect.left() + (rect.width() - width) / 2, at, width, height);
            at += height + spacing_;
        }
        places[widget] = place;
    }
    const bool onScreen = parentWidget() && parentWidget()->isVisible();
    if (armed_) {
        armed_ = false;
        from_.clear();
        // Those that were placed before start from where they are drawn; new ones are in
        // their place at once.
        for (const auto& [widget, place] : places)
            if (places_.count(widget) && widget->geometry() != place) from_[widget] = widget->geometry();
        places_ = std::move(places);
        // Rewound so that the slide runs its full course. Starts are the widgets' current
        // geometry, so a glide begun during another continues from where things are drawn.
        slide_.jump(0);
        if (onScreen && !from_.empty()) slide_.animate(1, motion_, &FrameSource::of(parentWidget()), [this] { frame(); });
        // Nothing is moving when the parent is not visible, no widget changed place or the motion
        // ended at once. Progress goes to the end and the starts are dropped, so `frame` sets the
        // final places.
        if (!slide_.moving()) {
            slide_.jump(1);
            from_.clear();
        }
        frame();
        return;
    }
    places_ = std::move(places);
    // A new size while gliding: the glide goes on towards the new places.
    for (auto it = from_.begin(); it != from_.end();)
        it = places_.count(it->first) ? std::next(it) : from_.erase(it);
    frame();
}

void SlideLayout::frame() {
    const double t = slide_.value();
    // Once the slide has stopped, dropping the starts makes every placed widget land on its exact
    // target.
    if (!slide_.moving()) from_.clear();
    for (QLayoutItem* item : items_) {
        QWidget* widget = item->widget();
        if (!widget) continue;
        const auto place = places_.find(widget);
        if (place == places_.end()) continue;
        const auto from = from_.find(widget);
        if (from == from_.end()) {
            if (widget->geometry() != place->second) widget->setGeometry(place->second);
            continue;
        }
        const QRect& a = from->second;
        const QRect& b = place->second;
        // Blends and rounds to the nearest pixel: from 10 to 50 at 0.25 gives 20.
        auto mix = [t](int x, int y) { return static_cast<int>(std::lround(x + (y - x) * t)); };
        widget->setGeometry(QRect(mix(a.x(), b.x()), mix(a.y(), b.y()), mix(a.width(), b.width()), mix(a.height(), b.height())));
    }
}

}  // namespace korvel::app::ui
