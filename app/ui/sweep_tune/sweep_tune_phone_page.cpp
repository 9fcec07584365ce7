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
#include "app/ui/sweep_tune/advice_notes.h"
#include "app/ui/sweep_tune/sweep_tune_copy.h"
#include "app/ui/sweep_tune/sweep_tune_page_kit.h"
#include "app/ui/windowing/binding.h"

namespace korvel::app::sweep_tune {

using ui::ActionButton;
using Asking = SweepTuneFlow::Asking;

QWidget* phonePage(SweepTunePageKit& kit) {
    auto* body = new QWidget;
    auto* col = new QVBoxLayout(body);
    col->setSpacing(4);
    auto* running = kit.text("", 13, false, true);
    running->setObjectName("phoneRunning");
    auto* on = kit.text("", 11, true);
    col->addWidget(running);
    col->addWidget(on);
    // Who plays and who only controls, in the window's note box.
    auto* who = new ui::NoteBox(localized("The phone only controls it. It makes no sound and uses no microphone."));
    who->setObjectName("phoneNote");
    auto* plays = kit.text("The computer plays the tone.", 12, false, true);
    plays->setObjectName("phonePlays");
    who->addAbove(plays);
    col->addWidget(who);
    auto* before = new QWidget;
    auto* beforeCol = new QVBoxLayout(before);
    beforeCol->setContentsMargins(0, 0, 0, 0);
    beforeCol->addWidget(kit.text("Confirm the output and level to let it play the test tone. This computer keeps the tone going only "
                              "while this window is open and the phone stays connected.",
                              11, true));
    beforeCol->addWidget(kit.levelRow(true));
    auto* confirmFor = kit.button("", true, "confirmFor");
    confirmFor->onActivate = [&kit] { kit.flow.ask(Asking{Asking::Case::confirmLevel, std::nullopt}); };
    beforeCol->addWidget(confirmFor, 0, Qt::AlignLeft);
    col->addWidget(before);
    auto* after = new QWidget;
    auto* afterCol = new QVBoxLayout(after);
    afterCol->setContentsMargins(0, 0, 0, 0);
    // The approved level as a row: its name, then the value at the far end in even digits.
    auto* approvedRow = new QWidget;
    approvedRow->setObjectName("approvedLevelRow");
    auto* approvedLine = new QHBoxLayout(approvedRow);
    approvedLine->setContentsMargins(0, 0, 0, 0);
    auto* approvedName = kit.text("Level you approved", 13);
    approvedName->setWordWrap(false);
    auto* approved = kit.text("", 13);
    approved->setObjectName("approvedLevel");
    approved->setWordWrap(false);
    QFont digits = ui::Theme::font(ui::Theme::TextSize::body, QFont::DemiBold);
    digits.setFamily(QStringLiteral("monospace"));
    digits.setStyleHint(QFont::Monospace);
    approved->setFont(digits);
    approvedLine->addWidget(approvedName);
    approvedLine->addStretch(1);
    approvedLine->addWidget(approved);
    afterCol->addWidget(approvedRow);
    afterCol->addWidget(kit.text("Keep this computer open and the phone connected. To raise the level, stop the tone and confirm again.", 11, true));
    auto* absent = kit.text("", 11, true);
    afterCol->addWidget(absent);
    // While no tone plays the level can be chosen again before a new approval.
    auto* levelAgain = kit.levelRow(true);
    levelAgain->setObjectName("levelAgain");
    afterCol->addWidget(levelAgain);
    auto* again = kit.button("Confirm again", false, "confirmAgain");
    again->onActivate = [&kit] { kit.flow.ask(Asking{Asking::Case::confirmLevel, std::nullopt}); };
    afterCol->addWidget(again, 0, Qt::AlignLeft);
    col->addWidget(after);
    auto* summary = kit.text("", 11, true);
    summary->setObjectName("fixSummary");
    col->addWidget(summary);
    auto* advice = new AdviceNotes;
    advice->setObjectName("phoneAdvice");
    col->addWidget(advice);
    auto* stop = new ActionButton(ActionButton::Kind::control, say("Stop the tone"), 40);
    stop->setObjectName("stopTheTone");
    stop->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    stop->onActivate = [&kit] {
        kit.run([](Task<SweepTuneView::Reply> stopping) -> Task<void> { (void)co_await std::move(stopping); }(
            kit.session.stopNow()));
    };
    auto* end = kit.link("End session", "endSession");
    end->onActivate = [&kit] {
        kit.run(kit.cancelling());
    };
    auto* row = new QHBoxLayout;
    row->addWidget(stop, 1);
    row->addWidget(end);
    col->addLayout(row);
    auto* message = kit.text("", 11, true);
    col->addWidget(message);
    kit.onUpdate([=, &kit] {
        const auto& s = kit.session.state();
        const std::string phone = s && s->owner ? s->owner->name : localized("A phone");
        running->setText(qs(SweepTuneCopy::phoneRunning(phone)));
        on->setText(qs(SweepTuneCopy::phoneOn(s && s->outputName ? *s->outputName : localized("this output"))));
        const bool approvedYet = s && s->approvedDb;
        before->setVisible(!approvedYet);
        after->setVisible(approvedYet);
        confirmFor->setText(qs(SweepTuneCopy::confirmFor(phone)));
        confirmFor->setEnabled(!kit.session.working());
        again->setEnabled(!kit.session.working());
        again->setVisible(!(s && s->tone));
        levelAgain->setVisible(!(s && s->tone));
        if (approvedYet) approved->setText(qs(SweepTuneCopy::dbfsValue(SweepTuneCopy::dbfs(*s->approvedDb, s->kind))));
        absent->setVisible(s && s->owner && !s->owner->present);
        if (s && s->owner) absent->setText(qs(SweepTuneCopy::notConnected(s->owner->name)));
        std::string fixes;
        if (s && s->draft)
            for (const auto& bell : s->draft->bells)
                fixes += (fixes.empty() ? "" : ", ") + SweepTuneCopy::fixTitle(bell) + " " + Format::db(bell.gain, true, QLocale());
        summary->setText(fixes.empty() ? say("No fixes yet.") : qs(fixes));
        advice->show(kit.session.notes());
        const auto said = kit.flow.message();
        message->setVisible(said.has_value());
        message->setText(qs(said.value_or("")));
    });
    auto* caption = kit.text("Sweep Tune", 11, true);
    return kit.page(body, kit.foot({caption}, 1));
}

}  // namespace korvel::app::sweep_tune
