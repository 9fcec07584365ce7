/*
 * Keeps presets as shared, constant rows with an index from id to place. An edit makes a new list
 * that copies the row pointers and shares the presets themselves, so lists are cheap to derive and
 * quick to compare. Ids may repeat: the index points at the first row of each, and lookups by id
 * see only that one. keepRows carries the sharing over to a freshly built list by putting the old
 * rows back where the presets are equal.
 */
#include "app/wire/preset_list.h"

#include <ostream>

namespace korvel::app {

namespace {

// Each preset moves into an allocation of its own, so its address stays the same in whichever
// lists share the row.
std::vector<PresetRow> rowsOf(std::vector<Preset> presets) {
    std::vector<PresetRow> rows;
    rows.reserve(presets.size());
    for (Preset& p : presets) rows.push_back(std::make_shared<const Preset>(std::move(p)));
    return rows;
}

}  // namespace

// Goes through the row constructor so that rows_ and index_ are set even when empty; the methods
// dereference both unchecked.
PresetList::PresetList() : PresetList(std::vector<PresetRow>()) {}

const PresetList& PresetList::none() {
    static const PresetList empty;
    return empty;
}

PresetList::PresetList(std::vector<Preset> presets) : PresetList(rowsOf(std::move(presets))) {}

// The index is built from *rows_ because the parameter has been moved from by then; this needs
// rows_ to be initialized before index_.
PresetList::PresetList(std::vector<PresetRow> rows)
    : rows_(std::make_shared<const std::vector<PresetRow>>(std::move(rows))), index_(indexOf(*rows_)) {}

// Takes the index on trust: it must already map the ids of exactly these rows.
PresetList::PresetList(std::shared_ptr<const std::vector<PresetRow>> rows, std::shared_ptr<const Index> index)
    : rows_(std::move(rows)), index_(std::move(index)) {}

std::shared_ptr<const PresetList::Index> PresetList::indexOf(const std::vector<PresetRow>& rows) {
    auto index = std::make_shared<Index>();
    index->reserve(rows.size());
    // try_emplace keeps the first place: ids a, b, a give a at 0 and b at 1.
    for (std::size_t i = 0; i < rows.size(); ++i) index->try_emplace(rows[i]->id, i);
    return index;
}

const Preset* PresetList::find(const std::string& id) const {
    auto at = index_->find(id);
    return at == index_->end() ? nullptr : (*rows_)[at->second].get();
}

std::optional<std::size_t> PresetList::indexOf(const std::string& id) const {
    auto at = index_->find(id);
    if (at == index_->end()) return std::nullopt;
    return at->second;
}

std::vector<Preset> PresetList::toVector() const {
    std::vector<Preset> list;
    list.reserve(size());
    for (const PresetRow& row : *rows_) list.push_back(*row);
    return list;
}

// The place is not checked, so `i` must be below size().
PresetList PresetList::replaced(std::size_t i, PresetRow row) const {
    auto rows = std::make_shared<std::vector<PresetRow>>(*rows_);
    // Read before the assignment, which moves `row` away and overwrites the old id.
    const bool sameID = (*rows)[i]->id == row->id;
    (*rows)[i] = std::move(row);
    // Ids in their places unchanged: the index holds.
    if (sameID) {
        // Remembers the rows it came from and the changed place, which replacedFrom() reports;
        // only this latest step is kept.
        PresetList made(std::move(rows), index_);
        made.from_ = rows_;
        made.fromAt_ = i;
        return made;
    }
    // A changed id can uncover a later copy: with a, b, a, renaming the first leaves a at 2, so
    // the index is built anew.
    auto index = indexOf(*rows);
    return PresetList(std::move(rows), std::move(index));
}

std::optional<std::size_t> PresetList::replacedFrom(const PresetList& base) const {
    // Compared as owners: the weak pointer keeps its control block, so no other list's
    // rows can share it.
    if (from_.owner_before(base.rows_) || base.rows_.owner_before(from_)) return std::nullopt;
    return fromAt_;
}

PresetList PresetList::appended(PresetRow row) const {
    auto rows = std::make_shared<std::vector<PresetRow>>(*rows_);
    auto index = std::make_shared<Index>(*index_);
    // Must come before push_back, while size() is still the new row's place and `row` still holds
    // its id. An id already listed keeps its earlier place.
    index->try_emplace(row->id, rows->size());
    rows->push_back(std::move(row));
    return PresetList(std::move(rows), std::move(index));
}

PresetList PresetList::without(const std::string& id) const {
    // The copy shares rows_, so comparing it with this list ends at the pointer check.
    if (!contains(id)) return *this;
    // Drops every copy of the id; later rows move up, hence the fresh index.
    std::vector<PresetRow> rows;
    rows.reserve(size());
    for (const PresetRow& row : *rows_)
        if (row->id != id) rows.push_back(row);
    return PresetList(std::move(rows));
}

bool PresetList::operator==(const PresetList& other) const {
    if (rows_ == other.rows_) return true;
    if (size() != other.size()) return false;
    for (std::size_t i = 0; i < size(); ++i) {
        const PresetRow& a = (*rows_)[i];
        const PresetRow& b = (*other.rows_)[i];
        // Rows shared by both lists are equal by pointer; only the others are compared in full.
        if (a != b && !(*a == *b)) return false;
    }
    return true;
}

bool operator==(const PresetList& a, const std::vector<Preset>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < b.size(); ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}

// Reports how `next` differs from `base`. From a, b, c to c, an edited a, d: d is added, b
// removed, a changed, and the places 2 then 0 mean reordered. A removal alone leaves the places
// rising, so it is no reorder.
PresetListChange keepRows(const PresetList& base, PresetList& next) {
    PresetListChange change;
    std::vector<PresetRow> rows = next.rows();
    bool kept = false;
    // The places in `base` of the presets listed in both, in `next`'s order: the order
    // changed when they do not rise.
    std::optional<std::size_t> lastPlace;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        PresetRow& row = rows[i];
        if (next.indexOf(row->id) != i) continue;  // a later copy of an id: the first stands for it
        const auto place = base.indexOf(row->id);
        if (!place) {
            change.added.push_back(row->id);
            continue;
        }
        if (lastPlace && *place < *lastPlace) change.reordered = true;
        lastPlace = place;
        const PresetRow& before = base.row(*place);
        if (before == row) continue;
        if (*before == *row) {
            // Takes the old row for its equal, so later comparisons with `base` match by pointer.
            row = before;
            kept = true;
        } else {
            change.changed.push_back(row->id);
        }
    }
    for (std::size_t i = 0; i < base.size(); ++i) {
        const std::string& id = base[i].id;
        // The place check reports a repeated id once.
        if (base.indexOf(id) == i && !next.contains(id)) change.removed.push_back(id);
    }
    // Ids keep their places when only rows were swapped for their equals.
    if (kept) next = PresetList(std::make_shared<const std::vector<PresetRow>>(std::move(rows)), next.index_);
    return change;
}

// Finds the same row as the vector overload, the first with the id, but through the index.
const Preset* playingPreset(const PresetList& list, const std::string& playingId) { return list.find(playingId); }

const Preset* editedCopy(const PresetList& list, const Preset& of) {
    const std::string name = of.name + " (Edited)";
    // Names are not indexed, so this scans from the back and the last match wins.
    for (auto it = list.rows().rbegin(); it != list.rows().rend(); ++it) {
        const Preset& p = **it;
        if (!p.builtin && p.kind == of.kind && p.name == name) return &p;
    }
    return nullptr;
}

void PrintTo(const PresetList& list, std::ostream* out) {
    *out << list.size() << " presets:";
    for (const Preset& p : list) *out << " " << p.id;
}

}  // namespace korvel::app
