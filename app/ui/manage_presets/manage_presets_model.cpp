/*
 * Keeps the list of the user's own presets, which of its rows are picked, and the course of a
 * deletion. Clicks and keys change a ListSelection, which works on ids and is handed the current
 * row order each time, so it holds no copy of the list. Deleting goes in two steps: `askToDelete`
 * raises the question, and `remove` sends the picked ids to the source, whose reply brings the
 * notes, drops vanished rows from the selection and allows the next deletion.
 */
#include "app/ui/manage_presets/manage_presets_model.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "app/client/app_message.h"

namespace korvel::app::ui {

namespace ManagePresetsList {

// Built-in presets are left out, and a kind without presets gets no section. The sequence made
// here is also the row order that ranges and arrow keys follow.
std::vector<Section> sections(const PresetList& presets) {
    std::vector<Section> out;
    for (Kind kind : {Kind::parametric, Kind::graphic}) {
        Section section{kind, localized(kind == Kind::parametric ? "Parametric presets" : "10-band presets"), {}};
        for (const PresetRow& p : presets.rows())
            if (p->kind == kind && !p->builtin) section.presets.push_back(p);
        if (!section.presets.empty()) out.push_back(std::move(section));
    }
    return out;
}

namespace {

std::string say(AppText key, const std::vector<std::string>& values = {}) { return AppMessage::make(key, values).text; }

}  // namespace

std::string deleteTitle(int n) {
    if (n == 0) return localized("Delete");
    if (n == 1) return say(AppText::deletePresetOne);
    return say(AppText::deletePresetsMany, {std::to_string(n)});
}

std::string confirmTitle(int n) {
    if (n == 1) return say(AppText::confirmDeleteOne);
    return say(AppText::confirmDeleteMany, {std::to_string(n)});
}

// `n` presets are to be deleted and `u` of them are in use. With 3 and 2 the text is the
// `presetsInUse` sentence with "2", a space, then the base sentence; with nothing in use the base
// stands alone.
std::string confirmMessage(int n, int u) {
    const std::string base = say(AppText::cannotBeUndone);
    if (u <= 0) return base;
    std::string first;
    if (n == 1)
        first = say(AppText::presetInUse);
    else if (u == 1)
        first = say(AppText::onePresetInUse);
    else
        first = say(AppText::presetsInUse, {std::to_string(u)});
    return first + " " + base;
}

std::vector<std::string> notes(const std::vector<ManagePresetsView::Deletion>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) {
        const std::string& n = r.name;
        if (r.kept) {
            // A preset that was kept gets this note alone; a deleted one may get several below, or
            // none.
            out.push_back(say(AppText::deletionKept, {n, *r.kept}));
            continue;
        }
        if (r.nowPlaying) out.push_back(say(AppText::deletedWasPlaying, {n, *r.nowPlaying}));
        if (r.correctedOutput) out.push_back(say(AppText::deletedCorrected, {n, *r.correctedOutput}));
        if (r.unread) out.push_back(say(AppText::deletedButUnread, {n}));
        if (r.autoPresets == 1)
            out.push_back(say(AppText::deletedAutoPreset, {n}));
        else if (r.autoPresets > 1)
            out.push_back(say(AppText::deletedAutoPresets, {n, std::to_string(r.autoPresets)}));
    }
    return out;
}

}  // namespace ManagePresetsList

namespace {

// The rows from `anchor` to `id`, both included, whichever comes first: in the order a, b, c, d,
// anchor d and id b give b, c, d. None when either is not in the order, so callers must have a
// fallback.
std::optional<std::vector<std::string>> span(const std::optional<std::string>& anchor, const std::string& id,
                                             const std::vector<std::string>& order) {
    if (!anchor || order.empty()) return std::nullopt;
    auto a = std::ranges::find(order, *anchor), b = std::ranges::find(order, id);
    if (a == order.end() || b == order.end()) return std::nullopt;
    if (a > b) std::swap(a, b);
    return std::vector<std::string>(a, b + 1);
}

bool listed(const std::vector<std::string>& order, const std::string& id) { return std::ranges::find(order, id) != order.end(); }

}  // namespace

// On this desktop the Control key picks several rows, as Command does elsewhere.
void ListSelection::click(const std::string& id, const std::vector<std::string>& order, Qt::KeyboardModifiers modifiers) {
    const bool shift = modifiers & Qt::ShiftModifier, several = modifiers & Qt::ControlModifier;
    if (shift)
        if (auto range = span(anchor, id, order)) {
            // Shift alone replaces the selection with the range, and with Control the range is
            // added. The anchor stays, so the next Shift click measures from the same row. Without
            // a usable range the click goes on below as if Shift were not held.
            if (!several) ids.clear();
            ids.insert(range->begin(), range->end());
            cursor = id;
            return;
        }
    if (several) {
        // `erase` returns how many ids it removed: 0 means the row was not picked, so it is picked
        // now.
        if (!ids.erase(id)) ids.insert(id);
    } else {
        ids = {id};
    }
    // A row that Control has just unpicked becomes the anchor too.
    anchor = cursor = id;
}

void ListSelection::move(int step, const std::vector<std::string>& order, bool extend) {
    if (order.empty()) return;
    std::string target;
    if (cursor && listed(order, *cursor)) {
        const auto at = std::ranges::find(order, *cursor) - order.begin();
        // Clamped at both ends: in five rows, a step of 1 from index 4 stays at 4.
        target = order[static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(at + step, 0, static_cast<std::ptrdiff_t>(order.size()) - 1))];
    } else {
        // With no cursor in the list, moving down starts at the first row and moving up at the
        // last.
        target = step > 0 ? order.front() : order.back();
    }
    auto range = extend ? span(anchor, target, order) : std::nullopt;
    if (range) {
        // Replaced, not added to, so the range can shrink: with anchor b and cursor d, one
        // extended step up leaves b and c.
        ids = std::set<std::string>(range->begin(), range->end());
    } else {
        ids = {target};
        anchor = target;
    }
    cursor = target;
}

void ListSelection::selectAll(const std::vector<std::string>& order) {
    ids = std::set<std::string>(order.begin(), order.end());
    anchor = order.empty() ? std::nullopt : std::optional(order.front());
    cursor = order.empty() ? std::nullopt : std::optional(order.back());
}

void ListSelection::prune(const std::vector<std::string>& order) {
    // Looked up, not walked: all 10,000 presets of a store may be picked.
    const std::unordered_set<std::string_view> listed(order.begin(), order.end());
    auto gone = [&](const std::string& id) { return !listed.contains(id); };
    std::erase_if(ids, gone);
    if (anchor && gone(*anchor)) anchor.reset();
    if (cursor && gone(*cursor)) cursor.reset();
}

ManagePresetsModel::ManagePresetsModel(HeldView<ManagePresetsView> s) : source(std::move(s)) {}

// Rebuilt only when the rows differ from those of the last build; `orderMade_` tells an order not
// built yet from one built from an empty list. The reference is to `order_`, so a later call that
// finds other rows changes what it refers to.
const std::vector<std::string>& ManagePresetsModel::order() {
    const PresetList& list = source.live() ? source->presets() : PresetList::none();
    if (orderMade_ && ordered_.sameRows(list)) return order_;
    order_.clear();
    for (const auto& section : ManagePresetsList::sections(list))
        for (const PresetRow& p : section.presets) order_.push_back(p->id);
    ordered_ = list;
    orderMade_ = true;
    return order_;
}

// Walks the list rather than the set, so the ids come in row order and an id no longer listed is
// left out.
std::vector<std::string> ManagePresetsModel::picked() {
    std::vector<std::string> out;
    const auto& ids = selection.get().ids;
    for (const std::string& id : order())
        if (ids.contains(id)) out.push_back(id);
    return out;
}

void ManagePresetsModel::click(const std::string& id, Qt::KeyboardModifiers modifiers) {
    selection.modify([&](ListSelection& s) { s.click(id, order(), modifiers); });
}

void ManagePresetsModel::move(int step, bool extend) {
    selection.modify([&](ListSelection& s) { s.move(step, order(), extend); });
    // Set after the change, so that it carries the new cursor. Clicks and `selectAll` leave it
    // alone.
    keyed.set(selection.peek().cursor);
}

void ManagePresetsModel::selectAll() {
    selection.modify([&](ListSelection& s) { s.selectAll(order()); });
}

// Returns whether the key was taken. Delete counts as taken even when `askToDelete` finds nothing
// to ask.
bool ManagePresetsModel::key(int key, Qt::KeyboardModifiers modifiers) {
    const bool command = modifiers & Qt::ControlModifier;
    const bool shift = modifiers & Qt::ShiftModifier;
    switch (key) {
        case Qt::Key_A:
            if (!command) return false;
            selectAll();
            return true;
        case Qt::Key_Backspace:
        case Qt::Key_Delete:
            if (command) return false;
            askToDelete();
            return true;
        case Qt::Key_Down:
        case Qt::Key_Up:
            if (command) return false;
            move(key == Qt::Key_Down ? 1 : -1, shift);
            return true;
        default: return false;
    }
}

void ManagePresetsModel::askToDelete() {
    if (!picked().empty() && !deleting.peek() && source.live()) confirming.set(true);
}

int ManagePresetsModel::inUse() {
    int n = 0;
    for (const std::string& id : picked())
        if (source.live() && source->inUse(id)) ++n;
    return n;
}

void ManagePresetsModel::remove() {
    const auto ids = picked();
    // Checked again, as the selection, the source or a running deletion may have changed since the
    // question was raised.
    if (ids.empty() || deleting.peek() || !source.live()) return;
    // Set before the request, so that even a reply that came at once would leave it false at the
    // end.
    deleting.set(true);
    notes.set({});
    const std::int64_t closedBefore = closings;
    std::weak_ptr<bool> alive = alive_;
    source->deletePresets(ids, [this, alive, closedBefore](std::vector<ManagePresetsView::Deletion> records) {
        // Must come first: the reply may arrive after the model is gone, and everything below uses
        // its members.
        if (!alive.lock()) return;
        // Notes of a deletion begun before the last closing are dropped: begun at count 3 and
        // closed once, 4 is not 3. The two steps below run regardless, or `deleting` would stay
        // true and block further deletions.
        if (closings == closedBefore) notes.set(ManagePresetsList::notes(records));
        selection.modify([&](ListSelection& s) { s.prune(order()); });
        deleting.set(false);
    });
}

void ManagePresetsModel::closed() {
    // Counted even when there are no notes to clear, since a deletion still running compares this
    // number when its reply comes.
    ++closings;
    if (!notes.peek().empty()) notes.set({});
}

}  // namespace korvel::app::ui
