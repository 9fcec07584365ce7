/*
 * Keeps its own copy of the row pointers, as the views were last told them, and replays each
 * change of the observed list onto that copy as Qt row signals. `follow()` starts the work,
 * `applied()` removes, inserts or reorders and then swaps in replaced presets, and a model reset
 * takes over whenever those steps do not end at the list. Reads for the views come from the copy,
 * so they agree with the signals already sent even while the list is ahead.
 */
#include "app/store/preset_list_model.h"

#include <algorithm>
#include <map>

namespace korvel::app {

PresetListModel::PresetListModel(const Observed<PresetList>& list, const Observed<PresetListChange>& change)
    : list_(list), change_(change), rows_(list.peek().rows()) {
    watch_ = change.observe([this] { follow(); });
}

int PresetListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant PresetListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
    const Preset& p = preset(index.row());
    switch (role) {
        case Qt::DisplayRole: return QString::fromStdString(p.name);
        case IdRole: return QString::fromStdString(p.id);
        case BuiltinRole: return p.builtin;
        case KindRole: return p.kind == Kind::graphic ? QStringLiteral("graphic") : QStringLiteral("parametric");
        default: return {};
    }
}

QHash<int, QByteArray> PresetListModel::roleNames() const {
    return {{Qt::DisplayRole, "name"}, {IdRole, "id"}, {BuiltinRole, "builtin"}, {KindRole, "kind"}};
}

int PresetListModel::rowOf(const std::string& id) const {
    // The list's index, while the rows are the list's (always, between changes).
    const PresetList& list = list_.peek();
    // A hit in the list's index counts only when the row found there is the very object held here.
    // Otherwise the scan decides, so the answer is a row the views know.
    if (list.size() == rows_.size())
        if (auto at = list.indexOf(id); at && list.row(*at) == rows_[*at]) return static_cast<int>(*at);
    auto at = std::find_if(rows_.begin(), rows_.end(), [&](const PresetRow& r) { return r->id == id; });
    return at == rows_.end() ? -1 : static_cast<int>(at - rows_.begin());
}

void PresetListModel::follow() {
    const PresetList& next = list_.peek();
    // Rows compare as shared pointers, so no preset's content is looked into.
    if (rows_ == next.rows()) return;
    // A failed attempt may have moved some rows already; each move was announced, so a reset from
    // that halfway state is still sound.
    if (!applied(next, change_.peek())) {
        beginResetModel();
        rows_ = next.rows();
        endResetModel();
    }
}

bool PresetListModel::applied(const PresetList& next, const PresetListChange& change) {
    const bool moves = !change.added.empty() || !change.removed.empty();
    if (change.reordered && moves) return false;  // told as a whole
    if (change.reordered) {
        reorder(next);
    } else {
        // Removed rows first, from the last up, then added ones in the new order: each
        // lands at its place in `next`, as the rows before it are there already.
        std::vector<int> gone;
        for (const std::string& id : change.removed)
            for (int r = 0; r < rowCount(); ++r)
                if (rows_[static_cast<std::size_t>(r)]->id == id) gone.push_back(r);
        // Descending order keeps the remaining numbers valid: to remove rows 1 and 3, row 3 is
        // erased first and row 1 is still row 1.
        std::sort(gone.rbegin(), gone.rend());
        for (int r : gone) {
            beginRemoveRows(QModelIndex(), r, r);
            rows_.erase(rows_.begin() + r);
            endRemoveRows();
        }
        std::vector<std::size_t> coming;
        for (const std::string& id : change.added)
            if (auto at = next.indexOf(id)) coming.push_back(*at);
        std::sort(coming.begin(), coming.end());
        // With rows A C and a new list A B C D, B goes in at 1, giving A B C, and D then at 3, the
        // end.
        for (std::size_t at : coming) {
            // A place past the end means that earlier rows are missing; inserting there would be
            // undefined behaviour.
            if (at > rows_.size()) return false;
            const int r = static_cast<int>(at);
            beginInsertRows(QModelIndex(), r, r);
            rows_.insert(rows_.begin() + r, next.row(at));
            endInsertRows();
        }
    }
    // Equal sizes also keep `next.row(i)` within range in the loop below.
    if (rows_.size() != next.size()) return false;
    // The changed presets' rows, and any other whose object the list replaced (a copy of a
    // preset the change names once).
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i] == next.row(i)) continue;
        // Another id here means the order differs, which `dataChanged` cannot express.
        if (rows_[i]->id != next[i].id) return false;
        rows_[i] = next.row(i);
        const QModelIndex at = index(static_cast<int>(i));
        emit dataChanged(at, at);
    }
    return true;
}

void PresetListModel::reorder(const PresetList& next) {
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& was : before) {
        // Old row numbers are looked up in the old rows, so this runs before `rows_` is replaced.
        const std::string& id = rows_[static_cast<std::size_t>(was.row())]->id;
        const auto at = next.indexOf(id);
        after.push_back(at ? index(static_cast<int>(*at), was.column()) : QModelIndex());
    }
    // The rows in their new order, each the object it was (changed ones follow below).
    std::map<std::string, PresetRow> mine;
    for (const PresetRow& r : rows_) mine.try_emplace(r->id, r);
    std::vector<PresetRow> rows;
    rows.reserve(next.size());
    for (const PresetRow& r : next.rows()) {
        auto was = mine.find(r->id);
        // Taking the new object here would hide an edit from the pointer comparison in
        // `applied()`, and a preset both moved and edited would get no `dataChanged`.
        rows.push_back(was != mine.end() ? was->second : r);
    }
    rows_ = std::move(rows);
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

}  // namespace korvel::app
