#pragma once
// `ManagePresetsRows`: the content of the Manage Presets list. Each section has its heading
// and a rounded well; rows are made only for the presets in view, from a pool rebound as
// the list scrolls, so a store of 10,000 presets costs the window the rows it shows. A new
// list lays the sections out again (positions only, no widget made per preset). Main
// thread only.

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <QWidget>

#include "app/ui/manage_presets/manage_presets_model.h"

class QLabel;
class QScrollArea;

namespace korvel::app::ui {

class ListRow;

class ManagePresetsRows final : public QWidget {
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

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct Laid {
        QLabel* heading = nullptr;
        int boxTop = 0;
        std::vector<std::string> ids, names;
    };
    void layOut();
    // Binds the pool to the rows the viewport shows.
    void place();
    QRect boxFrame(const Laid& section) const;
    QRect rowAt(const Laid& section, std::size_t index) const;

    QScrollArea& scroll_;
    int rowHeight_, side_, pitch_;
    std::vector<Laid> laid_;
    std::vector<QLabel*> headings_;
    QLabel* empty_ = nullptr;
    // Where each listed id is: its section and its index there.
    std::unordered_map<std::string, std::pair<std::size_t, std::size_t>> where_;
    std::vector<ListRow*> pool_;
    std::vector<std::pair<std::string, ListRow*>> shown_;
};

}  // namespace korvel::app::ui
