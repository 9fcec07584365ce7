#pragma once
// The sheet "Add an auto preset" over the Auto Presets window: a search field over the
// record of music played, the results and the typed-name candidates as rows to choose
// (also with the arrow keys), the preset to use, notes on what adding replaces or which
// preset stands in for a deleted one, and Cancel (Escape) and Add (Return). It shows the
// model's sheet and hands every change back to it. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QDialog>

#include "app/runtime/executor.h"
#include "app/ui/auto_presets/auto_presets_model.h"
#include "app/ui/kit/popup/popup_entries.h"

class QLineEdit;
class QMargins;
class QScrollArea;
class QVBoxLayout;

namespace korvel::app::ui {

class ActionButton;
class ListRow;
class PopUpListButton;

class AddAutoPresetSheet final : public QDialog {
public:
    AddAutoPresetSheet(AutoPresetsModel& model, std::shared_ptr<AddAutoPreset> adding, Executor& main, QWidget* parent);

    AddAutoPreset& adding() { return *adding_; }
    QLineEdit& field() { return *field_; }
    ActionButton& addButton() { return *add_; }
    ActionButton& cancelButton() { return *cancel_; }
    PopUpListButton& presetButton() { return *preset_; }
    // The result row of an identity while it is shown.
    ListRow* row(const std::string& id) const;
    // Told when the sheet goes other than through the model.
    std::function<void()> dismissed;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    // The sheet's parts, top to bottom, each added to `column`: the title and the search
    // field with its note, the results and the typed-name lines, the preset to use, and
    // Cancel and Add.
    void addSearch(QVBoxLayout& column);
    void addResults(QVBoxLayout& column);
    void addPresetRow(QVBoxLayout& column);
    void addButtons(QVBoxLayout& column);
    // One item per preset of the store's list: the window's kept items, derived with this
    // sheet's picks (made for the chunks the pop-up reaches) and kept from one opening to
    // the next. The preset in use is ticked in the run shown, not in the kept one.
    PopUpEntries presetEntries();
    void follow();
    // The results take what the window's height leaves of it, scrolling past that; the
    // sheet, with the title bar and borders a window manager gives it, stays inside its
    // window's content, below the window's own title bar.
    void fitInWindow();
    void keepInside();
    // The frame a window manager gives the sheet, and how much taller than the sheet it is.
    QMargins frameMargins() const;
    int frameExtra() const;
    void rebuild(const std::vector<AutoPresetsList::Found>& found, const std::vector<AutoPresetsList::Found>& typed,
                 const QString& message);

    AutoPresetsModel& model_;
    std::shared_ptr<AddAutoPreset> adding_;
    Executor& main_;
    QLineEdit* field_ = nullptr;
    QScrollArea* resultsArea_ = nullptr;
    QVBoxLayout* results_ = nullptr;
    QVBoxLayout* lines_ = nullptr;
    PopUpListButton* preset_ = nullptr;
    // How this sheet's items are made of the window's: a pick sets the sheet's preset.
    std::shared_ptr<const PopUpChunk::Derivation> picks_;
    PopUpEntries offeredItems_;  // one a preset, in the list's order, none ticked
    ActionButton* cancel_ = nullptr;
    ActionButton* add_ = nullptr;
    std::vector<std::pair<std::string, ListRow*>> rows_;
    std::vector<std::string> shownIds_;
    QString shownMessage_;
    std::string announced_;
    bool built_ = false;
    int fittedFrame_ = 0;  // the frame the results were last fitted to
    bool askedAgain_ = false;  // for the size of the last fit, once
};

}  // namespace korvel::app::ui
