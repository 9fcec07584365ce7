#pragma once
// Whether the Edit menu's Undo and Redo may be chosen in a window: the preset history's
// answer, except while a text field has the focus, where the field's own undo decides.
// Used by every window with an Edit menu over the preset's edits. Main thread only.

#include <optional>

class QWidget;

namespace korvel::app::ui {

namespace EQHistoryMenu {

enum class Item { undo, redo, other };

// None: not an undo or redo item, or a field being typed in decides.
std::optional<bool> validate(Item item, const QWidget* window, bool canUndo, bool canRedo);

// What the menu shows: the answer above, else the focused field's own (or true for an
// item that is neither undo nor redo).
bool enabled(Item item, const QWidget* window, bool canUndo, bool canRedo);

}  // namespace EQHistoryMenu

}  // namespace korvel::app::ui
