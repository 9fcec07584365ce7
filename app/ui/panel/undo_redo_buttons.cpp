/*
 * Makes the two buttons from one small table, then keeps their enabled state in step with the
 * presets view. Clicks go straight to that view and no history is held here.
 */
#include "app/ui/panel/undo_redo_buttons.h"

#include <QHBoxLayout>

#include "app/client/app_message.h"
#include "app/ui/kit/controls/rows.h"
#include "app/ui/kit/text/say.h"
#include "app/ui/windowing/binding.h"

namespace korvel::app {

UndoRedoButtons::UndoRedoButtons(const HeldView<PresetsView>& source, Executor& main, QWidget* parent)
    : QWidget(parent), source_(source) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    struct Side {
        // A reference to the member pointer, so the assignment in the loop fills undo_ or redo_
        // itself.
        ui::PlainIconButton*& button;
        ui::Icon icon;
        const char *name, *help;
        std::function<void()> act;
    };
    for (const Side& side : {Side{undo_, ui::Icon::undo, "Undo", "Undo (Ctrl+Z)",
                                  [this] { if (source_.live()) source_->undo(); }},
                             Side{redo_, ui::Icon::redo, "Redo", "Redo (Ctrl+Shift+Z)",
                                  [this] { if (source_.live()) source_->redo(); }}}) {
        side.button = new ui::PlainIconButton(side.icon, ui::PlainIconButton::standardSide, this);
        side.button->setAccessibleName(say(side.name));
        side.button->setToolTip(say(side.help));
        side.button->onActivate = side.act;
        // The keys are the panel window's Undo and Redo, on every page.
        row->addWidget(side.button);
    }
    // Bound after the loop because the function uses both buttons. A view that is not live
    // disables them, and live() must come first as it guards the call after it.
    app::bind(*this, main, [this] {
        undo_->setEnabled(source_.live() && source_->canUndo());
        redo_->setEnabled(source_.live() && source_->canRedo());
    });
}

}  // namespace korvel::app
