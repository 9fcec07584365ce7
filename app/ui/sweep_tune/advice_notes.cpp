/*
 * Stacks one box per advice line and keeps a copy of the lines last built, so a call with equal
 * lines leaves the boxes untouched.
 */
#include "app/ui/sweep_tune/advice_notes.h"

#include <QVBoxLayout>

#include "app/ui/kit/controls/note_box.h"
#include "app/ui/kit/icons/severity_label.h"
#include "app/ui/kit/text/qs.h"
#include "app/ui/kit/theme/theme.h"

namespace korvel::app {

namespace Theme = ui::Theme;

// Starts hidden, in step with the empty `shown_`.
AdviceNotes::AdviceNotes(QWidget* parent) : QWidget(parent) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, above, 0, 0);
    column_->setSpacing(above);
    hide();
}

void AdviceNotes::show(const std::vector<SweepTuneAdvice>& notes) {
    setVisible(!notes.empty());
    if (notes == shown_) return;
    shown_ = notes;
    // `takeAt` gives up the layout item but not its widget, so each is freed apart: the item at
    // once, the box by the event loop, hidden first so that it does not linger beside the new
    // ones.
    while (QLayoutItem* item = column_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    for (const SweepTuneAdvice& advice : notes) {
        auto* box = new ui::NoteBox(advice.detail, nullptr, this);
        box->setObjectName("adviceNote");
        box->label()->setObjectName("adviceDetail");
        auto* message = new ui::SeverityLabel(qs(advice.message), ui::Severity::warning, Theme::ink, box);
        message->setObjectName("adviceMessage");
        message->setLines(0);
        message->setFont(Theme::font(Theme::TextSize::callout, QFont::DemiBold));
        box->addAbove(message);
        column_->addWidget(box);
    }
}

}  // namespace korvel::app
