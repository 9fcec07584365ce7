/*
 * Builds the box that asks for confirmation, and uses the same widgets for two questions. A fix
 * waiting in the kit's `switching` makes it ask about changing that fix's kind; otherwise it asks
 * what the flow holds, and hides when the flow holds nothing. Both buttons and the redraw test
 * `switching` first, so an answer goes to the question on show.
 */
#include "app/ui/sweep_tune/sweep_tune_pages.h"

#include <QFrame>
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

using Step = SweepTuneView::Control;

QWidget* question(SweepTunePageKit& kit) {
    auto* box = new QFrame;
    box->setObjectName("question");
    box->setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(22, 14, 22, 14);
    auto* title = kit.text("Play the test tone?", 13, false, true);
    title->setObjectName("questionTitle");
    auto* message = kit.text("", 12, true);
    message->setObjectName("questionText");
    auto* cancel = kit.button("Cancel", false, "questionCancel");
    auto* confirm = kit.button("Confirm", true, "questionConfirm");
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(cancel);
    row->addWidget(confirm);
    layout->addWidget(title);
    layout->addWidget(message);
    layout->addLayout(row);
    cancel->onActivate = [&kit] {
        if (kit.switching) {
            // Nothing was sent yet, so forgetting the fix is enough. The field is plain data and
            // tells nobody of the change, hence the refresh.
            kit.switching.reset();
            kit.refresh();
            return;
        }
        kit.flow.cancelAsked();
    };
    confirm->onActivate = [&kit] {
        if (kit.switching) {
            // Copied first, because the reset destroys the value that the request below still
            // needs.
            const SweepTuneBell bell = *kit.switching;
            kit.switching.reset();
            const SweepTuneKind target = bell.kind == SweepTuneKind::peak ? SweepTuneKind::dip : SweepTuneKind::peak;
            kit.run(kit.reporting(kit.session.draft(SweepTuneCommand::switchKind(bell.id, target), Step::draft)));
            kit.refresh();
            return;
        }
        // Taken before the next call clears it. The flow then confirms this copy while the
        // question itself is already withdrawn.
        const auto asked = kit.flow.asking();
        kit.flow.ask(std::nullopt);
        kit.run(kit.flow.confirm(asked));
    };
    kit.onUpdate([&kit, box, title, message, confirm] {
        if (kit.switching) {
            // The same choice as in the confirm button, so the label names the kind that will be
            // sent: a peak offers a dip, a dip offers a peak.
            const SweepTuneKind target = kit.switching->kind == SweepTuneKind::peak ? SweepTuneKind::dip : SweepTuneKind::peak;
            title->setText(say("Switch peak and dip?"));
            message->setText(say("Its gain goes back to the starting 3 dB."));
            confirm->setText(qs(SweepTuneCopy::switchTo(target)));
            box->setVisible(true);
            // Leaves before the flow's question is looked at; if one waits too, it shows only
            // after this one is answered.
            return;
        }
        // Set again each time, as the kind question may have overwritten both texts.
        title->setText(say("Play the test tone?"));
        confirm->setText(say("Confirm"));
        box->setVisible(kit.flow.asking().has_value());
        if (kit.flow.asking()) {
            // A level waiting for approval is the one described; without one, the session's
            // current level is.
            const auto pending = kit.session.pendingLevel();
            message->setText(qs(kit.session.confirmation(pending ? *pending : kit.session.level())));
        }
    });
    return box;
}

}  // namespace korvel::app::sweep_tune
