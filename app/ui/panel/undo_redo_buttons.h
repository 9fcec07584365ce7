#pragma once
// `UndoRedoButtons`: the two icon buttons of the tweak page that undo and redo edits of
// the preset (the keys, Ctrl+Z and Ctrl+Shift+Z, are the panel window's on every page).
// They are enabled as the store answers (its stacks of the preset's kind; neither while a preset
// switch or a save runs). Main thread only.

#include <QWidget>

#include "app/runtime/executor.h"
#include "app/store/sources/presets_source.h"

namespace korvel::app {

namespace ui {
class PlainIconButton;
}

class UndoRedoButtons final : public QWidget {
public:
    UndoRedoButtons(const HeldView<PresetsView>& source, Executor& main, QWidget* parent = nullptr);
    ui::PlainIconButton& undo() const { return *undo_; }
    ui::PlainIconButton& redo() const { return *redo_; }

private:
    HeldView<PresetsView> source_;
    ui::PlainIconButton* undo_;
    ui::PlainIconButton* redo_;
};

}  // namespace korvel::app
