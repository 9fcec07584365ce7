/*
 * Builds the page on which the user sets the tone's level, tries it and confirms it. The widgets
 * are made once, and one update callback registered with the kit then copies the session's and the
 * flow's state into them. Presses start flow tasks through kit.run and change no widget
 * themselves; what they caused shows when the kit next runs its updates. The level row registers
 * an update of its own, so this one leaves the slider alone.
 */
#include "app/ui/sweep_tune/sweep_tune_pages.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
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
#include "app/ui/sweep_tune/advice_notes.h"
#include "app/ui/sweep_tune/sweep_tune_copy.h"
#include "app/ui/sweep_tune/sweep_tune_page_kit.h"
#include "app/ui/windowing/binding.h"

namespace korvel::app::sweep_tune {

using ui::ControlEnvironment;
using ui::Readout;
namespace Theme = ui::Theme;
using Step = SweepTuneView::Control;
using Asking = SweepTuneFlow::Asking;

QWidget* levelPage(SweepTunePageKit& kit) {
    auto* body = new QWidget;
    auto* col = new QVBoxLayout(body);
    col->setSpacing(4);
    col->addWidget(kit.text("Set the level", 17, false, true));
    col->addWidget(kit.text("A tone will play. It starts silent and rises slowly. Stop where it is clear but comfortable.", 13, true));
    auto* readout = new Readout(QString(), {qs(Format::db(-80, true, QLocale())), qs(Format::db(-88.8, true, QLocale()))});
    readout->setObjectName("levelReadout");
    readout->setFont(Theme::font(26, QFont::DemiBold));
    col->addWidget(readout, 0, Qt::AlignHCenter);
    col->addWidget(kit.levelRow(false));
    auto* limit = kit.text("limit", 11, true);
    col->addWidget(limit, 0, Qt::AlignRight);
    // "Trust your ears." stands out: bold, in the text colour, after the box's secondary text.
    auto* limitBox = new ui::NoteBox(localized("The tone cannot pass the limit for this kind of output. korvel can't know "
                                               "how loud it is at your ear.") +
                                     " **" + localized("Trust your ears.") + "**");
    limitBox->setObjectName("limitBox");
    limitBox->label()->setObjectName("limitNote");
    col->addSpacing(AdviceNotes::above);
    col->addWidget(limitBox);
    auto* advice = new AdviceNotes;
    advice->setObjectName("advice");
    col->addWidget(advice);
    auto* play = kit.button("Play tone", false, "playTone");
    auto* stop = kit.button("Stop tone", false, "stopWaiting");
    auto* confirmLevel = kit.button("Confirm level", true, "confirmLevel");
    // One handler serves both titles of this button: the press is passed on as playTone even while
    // it reads "Stop tone".
    play->onActivate = [&kit] { kit.run(kit.flow.playTone()); };
    stop->onActivate = [&kit] { kit.run(kit.flow.stop()); };
    confirmLevel->onActivate = [&kit] { kit.run(kit.flow.confirmLevel()); };
    // The default is handed over as a function, so the kit asks for the button when it needs it.
    kit.setDefault(SweepTunePage::level, [confirmLevel] { return confirmLevel; });
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(play);
    buttons->addWidget(stop);
    buttons->addWidget(confirmLevel);
    buttons->addStretch(1);
    col->addLayout(buttons);
    col->addWidget(kit.text("Space or Esc stops the tone at any time.", 11, true));
    auto* message = kit.text("", 11, true);
    message->setObjectName("levelMessage");
    col->addWidget(message);

    auto* back = kit.button("Back", false, "levelBack");
    back->onActivate = [&kit] { kit.run(kit.flow.back()); };
    auto* step = kit.text(SweepTuneCopy::step(SweepTuneStep::level), 11, true);
    auto* hand = kit.button("Hand to phone", false, "handToPhone");
    hand->setToolTip(say("The phone edits, plays and saves. This computer approves the level, keeps the tone going while the phone "
                        "stays connected, and can always stop it."));
    // The phones are asked for again at the press, as the list may have changed since the last
    // update. A choice only puts the hand-over question to the flow; nothing is handed over here.
    // exec runs its own event loop, so the menu can live on the stack until it closes.
    hand->onActivate = [&kit, hand] {
        auto remote = kit.source.remote ? kit.source.remote() : std::nullopt;
        if (!remote) return;
        QMenu menu;
        for (const RemotePhone& phone : remote->phones)
            menu.addAction(qs(phone.name), [&kit, phone] { kit.flow.ask(Asking{Asking::Case::handTo, phone}); });
        menu.exec(hand->mapToGlobal(QPoint(0, hand->height())));
    };
    auto* cancel = kit.button("Cancel", false, "levelCancel");
    cancel->onActivate = [&kit] {
        kit.run(kit.cancelling());
    };
    // The widget pointers are copied into the callback, but the kit is held by reference and must
    // outlive it.
    kit.onUpdate([=, &kit] {
        // The readout takes the session's level, while the slider follows the selected one. The
        // kind of output in force decides how the level converts to dBFS.
        readout->setText(qs(Format::db(SweepTuneCopy::dbfs(kit.session.level(), kit.kindInForce()), true, QLocale())));
        const bool plays = kit.session.state() && kit.session.state()->tone;
        play->setText(plays ? say("Stop tone") : say("Play tone"));
        // Once a tone plays the busy text is dropped, even if the play request is still marked as
        // working, so "Stop tone" is not covered by "Starting…".
        const QString busy = plays ? QString() : kit.working(Step::play, "Starting…");
        ControlEnvironment::setBusy(play, busy.isEmpty() ? std::nullopt : std::optional(busy));
        // A playing tone keeps the button enabled whatever else goes on, so it can be stopped.
        // Starting one needs the number fields free of the keyboard and no request under way.
        play->setEnabled(plays || (!kit.flow.typing() && !kit.session.working()));
        // The separate Stop covers the gap in which a request is out but no tone plays yet; with a
        // tone the first button does the stopping.
        stop->setVisible(!plays && kit.session.working().has_value());
        const QString confirming = kit.working(Step::approve, "Confirming…");
        ControlEnvironment::setBusy(confirmLevel, confirming.isEmpty() ? std::nullopt : std::optional(confirming));
        // Only a request under way blocks confirming, so the level can be confirmed while the tone
        // is still heard.
        confirmLevel->setEnabled(!kit.session.working());
        back->setEnabled(!kit.session.working());
        advice->show(kit.session.notes());
        auto remote = kit.source.remote ? kit.source.remote() : std::nullopt;
        // Handing over is offered only with at least one phone listed and no tone playing.
        hand->setVisible(remote && !remote->phones.empty() && !plays);
        hand->setEnabled(!kit.session.working());
        const auto shown = kit.flow.message();
        message->setVisible(shown.has_value());
        message->setText(qs(shown.value_or("")));
    });
    // The stretch goes before item 2, so Back and the step text stand left, the hand-over and
    // Cancel right.
    return kit.page(body, kit.foot({back, step, hand, cancel}, 2));
}

}  // namespace korvel::app::sweep_tune
