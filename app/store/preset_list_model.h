#pragma once
// `PresetListModel`: the store's preset list as a Qt item model, one row a preset in the
// daemon's order, for views that show the presets (a list view, a proxy that sorts or
// filters). It follows each assignment of the list through the change the store tells with
// it: a preset whose content changed is one row's `dataChanged`, an added or removed preset
// one row inserted or removed, a new order one layout change that keeps the persistent
// indexes on their presets; the other rows are not touched. Main thread only.

#include <vector>

#include <QAbstractListModel>

#include "app/runtime/observed.h"
#include "app/wire/preset_list.h"

namespace korvel::app {

class PresetListModel final : public QAbstractListModel {
public:
    enum Role { IdRole = Qt::UserRole + 1, BuiltinRole, KindRole };

    // Follows `list`, told by `change` after every assignment; both outlive the model.
    PresetListModel(const Observed<PresetList>& list, const Observed<PresetListChange>& change);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // The preset's name (display), its id, whether it is built in, and its kind's name.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The preset of a row (a valid row), the shared row itself, and the row of an id.
    const Preset& preset(int row) const { return *rows_[static_cast<std::size_t>(row)]; }
    const PresetRow& presetRow(int row) const { return rows_[static_cast<std::size_t>(row)]; }
    int rowOf(const std::string& id) const;

private:
    void follow();
    // Each step of a change the store told; false when the rows do not come out as the
    // list (then the model is reset).
    bool applied(const PresetList& next, const PresetListChange& change);
    void reorder(const PresetList& next);

    const Observed<PresetList>& list_;
    const Observed<PresetListChange>& change_;
    std::vector<PresetRow> rows_;  // as the views were last told
    Observation watch_;
};

}  // namespace korvel::app
