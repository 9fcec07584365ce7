/*
 * Builds the page that shows the session's note above a single Close button. The widgets are made
 * once; the update callback given to the kit then reads the note again, so a note that appears,
 * changes or goes away needs no new page.
 */
#include "app/ui/sweep_tune/sweep_tune_pages.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

#include "app/support/format.h"
#include "app/ui/kit/controls/buttons.h"
#include "app/ui/kit/controls/control_environment.h"
#include "app/ui/kit/controls/note_box.h"
#include "app/ui/kit/controls/rows.h"
#include "app/ui/kit/controls/segments.h"
#include "app/ui/kit/sliders/detent_slider.h"
#include "app/ui/kit/text/qs.h"
#include "app/ui/kit/text/say.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/kit/theme/theme.h"
#include "app/ui/sweep_tune/sweep_tune_copy.h"
#include "app/ui/sweep_tune/sweep_tune_page_kit.h"
#include "app/ui/windowing/binding.h"

namespace korvel::app::sweep_tune {

QWidget* blockedPage(SweepTunePageKit& kit) {
    auto* body = new QWidget;
    auto* col = new QVBoxLayout(body);
    col->addWidget(kit.text("Sweep Tune", 17, false, true));
    auto* note = kit.text("", 13, true);
    note->setObjectName("blockedNote");
    col->addWidget(note);
    auto* close = kit.button("Close", false, "blockedClose");
    close->onActivate = [&kit] { kit.dismiss(); };
    // The label pointer is captured by copy, because the callback can run after this function has
    // returned; the kit is held by reference and has to outlive it. Without a note the label is
    // hidden as well as emptied.
    kit.onUpdate([=, &kit] {
        note->setVisible(kit.session.note().has_value());
        note->setText(qs(kit.session.note().value_or("")));
    });
    return kit.page(body, kit.foot({close}, 0));
}

}  // namespace korvel::app::sweep_tune
