#pragma once
// `ManagePresetsWindow`: the user's own presets in sections by kind ("Parametric presets",
// "10-band presets"), a row per preset with "Playing" on the one that plays, picked with
// clicks (Shift spans, Control adds) and the arrow keys, and a Delete button that asks
// once and then deletes the picked presets; the notes below the list say what the
// deletion changed. Made once and kept; a close empties the notes. Main thread only.

#include <memory>

#include <QWidget>

#include "app/runtime/executor.h"
#include "app/store/sources/manage_presets_source.h"
#include "app/ui/manage_presets/manage_presets_model.h"

class QLabel;
class QMessageBox;
class QScrollArea;
class QVBoxLayout;

namespace korvel::app::ui {

class ActionButton;
class ListRow;
class ManagePresetsRows;

class ManagePresetsWindow final : public QWidget {
public:
    static constexpr int width = 460, height = 520, rowHeight = 32, notesHeight = 96, side = 22;

    ManagePresetsWindow(HeldView<ManagePresetsView> source, Executor& main);
    ~ManagePresetsWindow() override;

    ManagePresetsModel& model() { return model_; }
    // The row of a preset, when it is listed.
    ListRow* row(const std::string& id) const;
    ActionButton& deleteButton() { return *delete_; }
    QScrollArea& list() { return *scroll_; }
    // The delete question while it is up.
    QMessageBox* question() const { return question_; }
    // How wide a window must be for a title bar to hold `title` whole beside the window
    // manager's own buttons and margins.
    static constexpr int titleBarControls = 140;
    static int titleRoom(const QString& title);
    // Answers the question as its Delete button does.
    void confirmDelete();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void follow();
    // A row's marks: picked, and "Playing".
    void dress(ListRow& row, const std::string& id);
    void ask();
    // Scrolls the row the arrow keys moved to into view, no further than needed.
    void scrollToKeyed();

    ManagePresetsModel model_;
    Executor& main_;
    QScrollArea* scroll_ = nullptr;
    ManagePresetsRows* rows_ = nullptr;
    QLabel* notes_ = nullptr;
    QScrollArea* notesArea_ = nullptr;
    QWidget* notesRule_ = nullptr;
    ActionButton* delete_ = nullptr;
    QMessageBox* question_ = nullptr;
    PresetList laidList_;  // the list the rows were last handed
    std::vector<std::string> lastOrder_;
    bool laid_ = false;
    std::string playing_;
};

}  // namespace korvel::app::ui
