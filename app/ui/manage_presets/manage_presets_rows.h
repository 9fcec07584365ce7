#pragma once
// `ManagePresetsRows`: the content of the Manage Presets list. Each section has its heading
// and a rounded well; rows are made only for the presets in view, from a pool rebound as
// the list scrolls, so a store of 10,000 presets costs the window the rows it shows. A new
// list lays the sections out again (positions only, no widget made per preset). To
// accessibility it is a list of every listed preset, in view or not. Main thread only.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <QWidget>

#include "app/ui/kit/controls/whole_list_accessible.h"
#include "app/ui/manage_presets/manage_presets_model.h"

class QLabel;
class QScrollArea;

namespace korvel::app::ui {

class ListRow;

class ManagePresetsRows final : public QWidget, public AccessibleRows {
public:
    // Lives in `scroll`, as its content.
    ManagePresetsRows(QScrollArea& scroll, int rowHeight, int side);

    void setSections(const std::vector<ManagePresetsList::Section>& sections);
    // A preset's row while it is in view.
    ListRow* row(const std::string& id) const;
    // Where a listed preset's row lies, in this widget's coordinates.
    std::optional<QRect> rowFrame(const std::string& id) const;
    // The rows in view, by preset id.
    const std::vector<std::pair<std::string, ListRow*>>& shown() const { return shown_; }

    // A row was clicked.
    std::function<void(const std::string& id)> clicked = [](const std::string&) {};
    // Gives a row in view its marks (picked, "Playing"); told for every row bound anew.
    std::function<void(ListRow& row, const std::string& id)> dress = [](ListRow&, const std::string&) {};
    // What accessibility reads of any listed preset: whether it is picked, its mark, and
    // the preset the keyboard is on; and a row it moves the keyboard to.
    std::function<bool(const std::string& id)> picked = [](const std::string&) { return false; };
    std::function<QString(const std::string& id)> mark = [](const std::string&) { return QString(); };
    std::function<std::optional<std::string>()> cursor = [] { return std::nullopt; };
    std::function<void(const std::string& id)> focus = [](const std::string&) {};
    // The place of a listed preset in the whole list, or -1.
    int indexOf(const std::string& id) const;

    int accessibleRowCount() const override { return static_cast<int>(where_.size()); }
    QString accessibleRowText(int row, QAccessible::Text text) const override;
    QAccessible::Role accessibleRowRole(int) const override { return QAccessible::ListItem; }
    QAccessible::State accessibleRowState(int row) const override;
    QRect accessibleRowRect(int row) const override;
    QStringList accessibleRowActions(int row) const override;
    void accessibleRowAction(int row, const QString& action) override;
    int accessibleRowOf(const QObject* widget) const override;
    int accessibleFocusRow() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct Laid {
        QLabel* heading = nullptr;
        int boxTop = 0;
        std::vector<PresetRow> rows;  // the list's own rows, shared with it
    };
    // Whether `sections` list the same ids in the same places as those laid out.
    bool sameIds(const std::vector<ManagePresetsList::Section>& sections) const;
    void layOut();
    // Binds the pool to the rows the viewport shows.
    void place();
    QRect boxFrame(const Laid& section) const;
    QRect rowAt(const Laid& section, std::size_t index) const;
    // The section and the place in it of row `row` of the whole list.
    std::pair<std::size_t, std::size_t> at(int row) const;

    QScrollArea& scroll_;
    int rowHeight_, side_, pitch_;
    std::vector<Laid> laid_;
    std::vector<int> starts_;  // each section's first row in the whole list
    std::vector<QLabel*> headings_;
    QLabel* empty_ = nullptr;
    // Where each listed id is: its section and its index there (the ids are the laid
    // rows' own).
    std::unordered_map<std::string_view, std::pair<std::size_t, std::size_t>> where_;
    std::vector<ListRow*> pool_;
    std::vector<std::pair<std::string, ListRow*>> shown_;
};

}  // namespace korvel::app::ui
