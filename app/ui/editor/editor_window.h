#pragma once
// `EditorWindow`: the preset editor in a window of its own. A toolbar with undo and redo,
// "Import…" and the equaliser switch; on the left the Bands list (one row per band in
// display order, ↑ and ↓ select, + adds a band at 1 kHz); on the right the response graph
// in its well and, below it, the selected band's frequency, gain and Q cells; a footer
// with the hold-to-compare button and Save. Ctrl+Z and Ctrl+Shift+Z undo and redo the
// preset's edits (a field being typed in undoes its own typing). The window's frame is
// kept in the defaults ("editorWindowFrame") and comes back on a visible screen. Closing
// over unsaved edits asks first (Save, Discard or Cancel). Main thread only.

#include <memory>
#include <optional>
#include <vector>

#include <QWidget>

#include "app/runtime/executor.h"
#include "app/store/sources/editor_source.h"

class QLabel;
class QMessageBox;
class QVBoxLayout;

namespace korvel::app {
class Defaults;
}

namespace korvel::app::ui {

class ActionButton;
class AddBandButton;
class BandCell;
class BandInspector;
class ListRow;
class ResponseGraph;
class CompareButton;

class EditorWindow final : public QWidget {
public:
    static constexpr int defaultWidth = 680, defaultHeight = 560, minWidth = 640, minHeight = 510, sideWidth = 196;
    static constexpr const char* frameKey = "editorWindowFrame";

    EditorWindow(EditorSource source, Executor& main, Defaults& defaults);
    ~EditorWindow() override;

    // The title of a band row: its position from 1 and its shape ("1 Bell").
    static std::string rowTitle(int position, const Band& band);
    // "Preset name, Output".
    std::string title() const;

    ResponseGraph& graph() { return *graph_; }
    BandCell& cell(int kind);
    ListRow* bandRow(int band) const;
    ActionButton& saveButton() { return *save_; }
    ActionButton& undoButton() { return *undo_; }
    ActionButton& redoButton() { return *redo_; }
    ActionButton& compareButton();
    // The leave question while it is up.
    QMessageBox* question() const { return question_; }

    void undo();
    void redo();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void follow();
    void rebuildRows(const std::optional<Preset>& preset, const std::vector<int>& order, std::optional<int> selected);
    void ask(const PresetsPart::LeaveQuestion& question);
    void keepFrame();

    EditorSource source_;
    Executor& main_;
    Defaults& defaults_;
    ResponseGraph* graph_ = nullptr;
    ActionButton* undo_ = nullptr;
    ActionButton* redo_ = nullptr;
    ActionButton* import_ = nullptr;
    ActionButton* switch_ = nullptr;
    ActionButton* save_ = nullptr;
    CompareButton* compare_ = nullptr;
    QWidget* rowsBox_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
    AddBandButton* add_ = nullptr;
    BandInspector* inspector_ = nullptr;
    QLabel* empty_ = nullptr;
    std::vector<std::pair<int, ListRow*>> shownRows_;
    std::vector<int> shownOrder_;
    QMessageBox* question_ = nullptr;
    std::optional<std::string> asked_;
    bool restored_ = false;
    bool closingAccepted_ = false;
};

}  // namespace korvel::app::ui
