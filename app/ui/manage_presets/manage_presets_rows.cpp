/*
 * Lays presets out as headings over rounded wells and keeps widgets just for the rows near the
 * viewport. setSections() either swaps rows in place, when no id has moved, or rebuilds the
 * positions and runs layOut(), which sets each well's top and ends in place(). place() also runs
 * on scrolling and hands pooled widgets to rows by id. laid_, starts_ and where_ describe the same
 * list and must change together: where_ finds a row by id, and starts_ turns its place into a
 * number in the whole list and back. The accessibility methods answer from these, so they cover
 * rows that have no widget.
 */
#include "app/ui/manage_presets/manage_presets_rows.h"

#include <algorithm>

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPaintEvent>
#include <QScrollArea>
#include <QScrollBar>

#include "app/ui/kit/controls/rows.h"
#include "app/ui/kit/text/say.h"
#include "app/ui/kit/theme/appearance.h"

namespace korvel::app::ui {

namespace {

constexpr int kInset = 4;         // the rows inside their well, on every side
constexpr int kTop = 20;          // above a heading, and above the empty list's words
constexpr int kUnderHeading = 6;  // between a heading and its well
constexpr int kBottom = 20;       // below the list

}  // namespace

ManagePresetsRows::ManagePresetsRows(QScrollArea& scroll, int rowHeight, int side)
    : QWidget(&scroll), scroll_(scroll), rowHeight_(rowHeight), side_(side),
      // Each row keeps room for its rings around its frame.
      pitch_(rowHeight + 2 * static_cast<int>(Theme::ControlStates::markReach)) {
    empty_ = new QLabel(say("You have no presets of your own yet. Change a preset or make a new one, and it shows here."),
                        this);
    empty_->setWordWrap(true);
    empty_->setFont(Theme::font(Theme::TextSize::small));
    QPalette palette = empty_->palette();
    palette.setColor(QPalette::WindowText, Theme::inkSecondary.color(Appearances::of(&scroll)));
    empty_->setPalette(palette);
    scroll_.setWidget(this);
    AccessibleRows::install();
    // Scrolling changes no row's position in this widget, so it needs a new binding of widgets to
    // rows but no layOut().
    QObject::connect(scroll_.verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { place(); });
}

bool ManagePresetsRows::sameIds(const std::vector<ManagePresetsList::Section>& sections) const {
    if (sections.size() != laid_.size()) return false;
    for (std::size_t s = 0; s < sections.size(); ++s) {
        const auto& now = sections[s].presets;
        const auto& was = laid_[s].rows;
        if (now.size() != was.size() || sections[s].heading != laid_[s].heading->text().toStdString()) return false;
        // The same row object needs no string comparison. A replaced object still matches when its
        // id does, which is how a renamed preset keeps its place.
        for (std::size_t i = 0; i < now.size(); ++i)
            if (now[i] != was[i] && now[i]->id != was[i]->id) return false;
    }
    return true;
}

void ManagePresetsRows::setSections(const std::vector<ManagePresetsList::Section>& sections) {
    // The same ids in the same places (a preset saved or renamed): the rows are taken up
    // and the rows in view show their names; nothing moves.
    if (!laid_.empty() && sameIds(sections)) {
        bool renamed = false;
        for (std::size_t s = 0; s < sections.size(); ++s) {
            auto& was = laid_[s].rows;
            for (std::size_t i = 0; i < was.size(); ++i) {
                const PresetRow& now = sections[s].presets[i];
                if (was[i] == now) continue;
                renamed = renamed || was[i]->name != now->name;
                // The map's ids are the laid rows' own: its key moves to the new row.
                if (auto entry = where_.extract(std::string_view(was[i]->id)); !entry.empty()) {
                    // The key is a view into the old row's id, and the assignment below may
                    // release that row, so the key must point into the new one first. Moving the
                    // node keeps the stored section and index as they were.
                    entry.key() = now->id;
                    where_.insert(std::move(entry));
                }
                was[i] = now;
            }
        }
        // A preset saved under its old name changes no text set here, so neither the widgets nor
        // accessibility are told.
        if (!renamed) return;
        for (auto& [id, row] : shown_)
            if (const auto found = where_.find(id); found != where_.end())
                row->setText(QString::fromStdString(laid_[found->second.first].rows[found->second.second]->name));
        AccessibleRows::tellReordered(this);
        return;
    }
    laid_.clear();
    where_.clear();
    starts_.clear();
    for (std::size_t s = 0; s < sections.size(); ++s) {
        // Headings are reused by position: a longer list makes the ones it lacks, and a shorter
        // one hides the spare ones below.
        if (headings_.size() <= s) {
            auto* heading = new QLabel(this);
            heading->setFont(Theme::font(Theme::TextSize::body, QFont::DemiBold));
            heading->setContentsMargins(0, kTop, 0, kUnderHeading);
            headings_.push_back(heading);
        }
        Laid section;
        section.heading = headings_[s];
        section.heading->setText(QString::fromStdString(sections[s].heading));
        section.rows = sections[s].presets;
        // The keys view the ids inside the shared row objects, so they stay valid when the section
        // moves into laid_. An id listed twice keeps its first place.
        for (std::size_t i = 0; i < section.rows.size(); ++i) where_.try_emplace(section.rows[i]->id, s, i);
        // Runs before the section is added, so laid_.back() is still the previous one. Sections of
        // 3 and 5 rows get the starts 0 and 3.
        starts_.push_back(laid_.empty() ? 0 : starts_.back() + static_cast<int>(laid_.back().rows.size()));
        laid_.push_back(std::move(section));
    }
    for (std::size_t s = 0; s < headings_.size(); ++s) headings_[s]->setVisible(s < laid_.size());
    empty_->setVisible(laid_.empty());
    // Every row is bound again: a row may now stand for another preset, or the same preset
    // under a new name.
    for (auto& [id, row] : shown_) id.clear();
    // With its id emptied, a widget counts as free in place(), which then sets its text, object
    // name and click handler afresh.
    layOut();
    AccessibleRows::tellReordered(this);
}

// Finds the last section that starts at or before the row; the row must lie within the whole list.
// With starts 0 and 3, row 4 makes upper_bound return the end, which gives section 1 and index 4 -
// 3 = 1.
std::pair<std::size_t, std::size_t> ManagePresetsRows::at(int row) const {
    const auto section = static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), row) - starts_.begin() - 1);
    return {section, static_cast<std::size_t>(row - starts_[section])};
}

int ManagePresetsRows::indexOf(const std::string& id) const {
    const auto found = where_.find(id);
    if (found == where_.end()) return -1;
    return starts_[found->second.first] + static_cast<int>(found->second.second);
}

QString ManagePresetsRows::accessibleRowText(int row, QAccessible::Text text) const {
    const auto [section, index] = at(row);
    if (text == QAccessible::Name) return QString::fromStdString(laid_[section].rows[index]->name);
    if (text == QAccessible::Value) return mark(laid_[section].rows[index]->id);
    return {};
}

QAccessible::State ManagePresetsRows::accessibleRowState(int row) const {
    const auto [section, index] = at(row);
    const std::string& id = laid_[section].rows[index]->id;
    QAccessible::State state;
    state.selectable = state.focusable = true;
    state.selected = picked(id);
    state.focused = cursor() == id;
    // Having no bound widget is what counts as off screen here.
    state.offscreen = this->row(id) == nullptr;
    return state;
}

QRect ManagePresetsRows::accessibleRowRect(int row) const {
    const auto [section, index] = at(row);
    const QRect frame = rowAt(laid_[section], index);
    // Worked out from the layout and not from a widget, so a row out of view has a rectangle too.
    return QRect(mapToGlobal(frame.topLeft()), frame.size());
}

QStringList ManagePresetsRows::accessibleRowActions(int) const {
    return {QAccessibleActionInterface::pressAction(), QAccessibleActionInterface::setFocusAction()};
}

void ManagePresetsRows::accessibleRowAction(int row, const QString& action) {
    const auto [section, index] = at(row);
    // A copy, because the callback may lead to a new list and so release the row that owns the
    // string.
    const std::string id = laid_[section].rows[index]->id;
    if (action == QAccessibleActionInterface::pressAction())
        clicked(id);
    else
        focus(id);
}

int ManagePresetsRows::accessibleRowOf(const QObject* widget) const {
    for (const auto& [id, r] : shown_)
        if (r == widget && !id.empty()) return indexOf(id);
    return -1;
}

int ManagePresetsRows::accessibleFocusRow() const {
    const auto on = cursor();
    return on ? indexOf(*on) : -1;
}

// Null for a listed preset that has no widget at the moment. The search covers bound rows only, so
// its cost does not grow with the list.
ListRow* ManagePresetsRows::row(const std::string& id) const {
    for (const auto& [shown, r] : shown_)
        if (shown == id) return r;
    return nullptr;
}

// Valid once layOut() has set boxTop. Ten rows at a pitch of 40 make a well 2 * 4 + 400 = 408
// tall.
QRect ManagePresetsRows::boxFrame(const Laid& section) const {
    return QRect(side_, section.boxTop, width() - 2 * side_,
                 2 * kInset + static_cast<int>(section.rows.size()) * pitch_);
}

// The rectangle takes the full pitch, so neighbouring rows touch and the room for the rings lies
// inside it.
QRect ManagePresetsRows::rowAt(const Laid& section, std::size_t index) const {
    return QRect(side_ + kInset, section.boxTop + kInset + static_cast<int>(index) * pitch_,
                 width() - 2 * side_ - 2 * kInset, pitch_);
}

std::optional<QRect> ManagePresetsRows::rowFrame(const std::string& id) const {
    const auto found = where_.find(id);
    if (found == where_.end()) return std::nullopt;
    return rowAt(laid_[found->second.first], found->second.second);
}

void ManagePresetsRows::layOut() {
    const int inner = std::max(0, width() - 2 * side_);
    int y = 0;
    if (laid_.empty()) {
        // The words wrap, so their height follows from the width and is asked for again on each
        // layout.
        const int tall = empty_->heightForWidth(inner);
        empty_->setGeometry(side_, kTop, inner, tall);
        y = kTop + tall;
    }
    for (Laid& section : laid_) {
        const int tall = section.heading->sizeHint().height();
        section.heading->setGeometry(side_, y, inner, tall);
        section.boxTop = y + tall;
        // QRect::bottom() is the last pixel inside the box, so the next section starts one below
        // it.
        y = boxFrame(section).bottom() + 1;
    }
    // The height counts every listed row, bound or not, so the scroll range stands for the whole
    // list.
    setMinimumHeight(y + kBottom);
    place();
    update();
}

void ManagePresetsRows::place() {
    const int top = scroll_.verticalScrollBar()->value();
    const QRect seen(0, top, width(), scroll_.viewport()->height());
    // The ids in view, section by section, in order.
    std::vector<std::pair<std::size_t, std::size_t>> wanted;
    for (std::size_t s = 0; s < laid_.size(); ++s) {
        const Laid& section = laid_[s];
        if (section.rows.empty()) continue;
        // With a pitch of 40, a boxTop of 50 and a view from 200 to 599, first is 146 / 40 = 3 and
        // last is 545 / 40 = 13; a section of 10 rows then gives rows 3 to 9. For a section wholly
        // above the view, first is clamped to count and the loop does not run.
        const int first = (seen.top() - section.boxTop - kInset) / pitch_;
        const int last = (seen.bottom() - section.boxTop - kInset) / pitch_;
        const int count = static_cast<int>(section.rows.size());
        for (int i = std::clamp(first, 0, count); i <= std::min(last, count - 1); ++i)
            wanted.emplace_back(s, static_cast<std::size_t>(i));
    }
    // Rows already showing a wanted id keep it; the others are free to be bound.
    std::vector<std::pair<std::string, ListRow*>> kept;
    std::vector<ListRow*> free;
    for (auto& [id, r] : shown_) {
        const auto at = id.empty() ? where_.end() : where_.find(id);
        // A widget stays with its preset while that is still wanted, so scrolling by one row
        // rebinds about one widget and not the whole view.
        const bool stays = at != where_.end() && std::ranges::find(wanted, at->second) != wanted.end();
        if (stays)
            kept.emplace_back(id, r);
        else
            free.push_back(r);
    }
    // Widgets hidden by an earlier pass are in the pool but not in shown_; without this step they
    // would never be used again.
    for (ListRow* r : pool_)
        if (std::ranges::none_of(shown_, [r](const auto& s) { return s.second == r; })) free.push_back(r);
    shown_.clear();
    for (const auto& [s, i] : wanted) {
        const Laid& section = laid_[s];
        const std::string& id = section.rows[i]->id;
        ListRow* r = nullptr;
        bool fresh = false;
        if (auto k = std::ranges::find(kept, id, &std::pair<std::string, ListRow*>::first); k != kept.end()) {
            r = k->second;
        } else {
            fresh = true;
            if (!free.empty()) {
                r = free.back();
                free.pop_back();
            } else {
                // The pool grows only when no widget is free, so its size follows the most rows
                // wanted at once.
                r = new ListRow(QString(), false, false, rowHeight_, this);
                pool_.push_back(r);
            }
        }
        r->setGeometry(rowAt(section, i));
        if (fresh) {
            r->setText(QString::fromStdString(section.rows[i]->name));
            r->setObjectName(QString::fromStdString(id));
            // The id is captured by value, because the handler outlives this pass; a later binding
            // replaces it.
            r->onActivate = [this, id] { clicked(id); };
        }
        shown_.emplace_back(id, r);
        // Marks are renewed for kept widgets too, since they can change while the text does not.
        dress(*r, id);
        r->show();
    }
    for (ListRow* r : free) r->hide();
}

// A new width changes the rows' widths and the wrapped height of the empty list's words, so
// positions are worked out again.
void ManagePresetsRows::resizeEvent(QResizeEvent*) {
    layOut();
}

void ManagePresetsRows::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Appearance appearance = Appearances::of(this);
    for (const Laid& section : laid_) {
        const QRect box = boxFrame(section);
        if (!box.intersects(event->rect())) continue;
        QPainterPath shape;
        // Insetting by half of the 0.5 pen keeps the whole hairline inside the box.
        shape.addRoundedRect(QRectF(box).adjusted(0.25, 0.25, -0.25, -0.25), Theme::Radius::well, Theme::Radius::well);
        painter.fillPath(shape, Theme::well.color(appearance));
        painter.setPen(QPen(Theme::hairline.color(appearance), 0.5));
        painter.drawPath(shape);
    }
}

}  // namespace korvel::app::ui
