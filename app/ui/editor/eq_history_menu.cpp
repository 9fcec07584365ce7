/*
 * Settles Undo and Redo by where the typing goes: validate() steps aside while a line edit has the
 * window's focus, and enabled() then asks that field itself.
 */
#include "app/ui/editor/eq_history_menu.h"

#include <QLineEdit>
#include <QWidget>

namespace korvel::app::ui {

namespace {

const QLineEdit* typedIn(const QWidget* window) {
    return window ? qobject_cast<const QLineEdit*>(window->focusWidget()) : nullptr;
}

}  // namespace

std::optional<bool> EQHistoryMenu::validate(Item item, const QWidget* window, bool canUndo, bool canRedo) {
    if (item == Item::other || typedIn(window)) return std::nullopt;
    return item == Item::undo ? canUndo : canRedo;
}

bool EQHistoryMenu::enabled(Item item, const QWidget* window, bool canUndo, bool canRedo) {
    if (auto answer = validate(item, window, canUndo, canRedo)) return *answer;
    // Without a value from validate(), either a line edit has the focus or the item is
    // Item::other, so the true below is for other items alone.
    if (const QLineEdit* field = typedIn(window); field && item != Item::other)
        return item == Item::undo ? field->isUndoAvailable() : field->isRedoAvailable();
    return true;
}

}  // namespace korvel::app::ui
