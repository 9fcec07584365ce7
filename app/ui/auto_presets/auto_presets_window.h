#pragma once
// `AutoPresetsWindow`: every auto preset of the user, a row per rule with what it plays
// for (its name, or words for music whose name this computer never learnt), the preset it
// uses and a button that removes it; notes on the saving of rules, on auto presets being
// off and the last error; and "+ Add…", which opens the add sheet. Made once and kept:
// closing (also with Escape) only hides it and drops an open sheet. Main thread only.

#include <memory>
#include <string>
#include <vector>

#include <QWidget>

#include "app/runtime/executor.h"
#include "app/store/sources/auto_presets_source.h"
#include "app/ui/auto_presets/auto_presets_model.h"

class QScrollArea;
class QVBoxLayout;

namespace korvel::app::ui {

class AddAutoPresetSheet;
class TextLink;

namespace AutoPresetsLayout {
inline constexpr int width = 460, height = 440, usesWidth = 150, removeWidth = 22, columnGap = 12, rowVertical = 9,
                     rowSide = 12, sheetPadding = 16, sheetWidth = 344, resultHeight = 42, titleSize = 17,
                     fieldHeight = 30, side = 22, bottom = 20, footerVertical = 11;
}

class AutoPresetsWindow final : public QWidget {
public:
    AutoPresetsWindow(HeldView<AutoPresetsSource> source, Executor& main);
    ~AutoPresetsWindow() override;

    AutoPresetsModel& model() { return model_; }
    TextLink& addButton() { return *add_; }
    // The add sheet while it is shown.
    AddAutoPresetSheet* sheet() const { return sheet_; }
    // The widget of a row, by its identity, while it is listed.
    QWidget* row(const std::string& id) const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void rebuild(const std::vector<AutoPresetsList::Row>& rows);
    void follow();

    AutoPresetsModel model_;
    Executor& main_;
    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* list_ = nullptr;
    QWidget* notes_ = nullptr;
    QVBoxLayout* noteLines_ = nullptr;
    TextLink* add_ = nullptr;
    AddAutoPresetSheet* sheet_ = nullptr;
    std::vector<AutoPresetsList::Row> shown_;
    bool built_ = false;
};

}  // namespace korvel::app::ui
