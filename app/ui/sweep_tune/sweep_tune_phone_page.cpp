/*
 * Builds the page for a session that a phone runs. The widgets are made once, and those that
 * change later are kept in one shared struct. After building, the page adds a redraw step to the
 * kit; on each redraw that step reads the session's state and the flow's message and writes them
 * into the widgets. Two blocks take turns, one before a level is approved and one after. The
 * buttons only raise a question in the flow or start a session task through the kit, so what they
 * change shows up at a later redraw.
 */
#include "app/ui/sweep_tune/sweep_tune_pages.h"

#include <memory>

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

namespace {

// What the phone's page changes as the session goes.
struct PhoneParts {
    // Null until the builders below set them. The redraw uses each one without a check, so
    // phonePage has to run every builder before the first redraw. The struct owns none of them:
    // the layouts hand the widgets to their parents.
    QLabel* running = nullptr;
    QLabel* on = nullptr;
    QWidget* before = nullptr;
    ui::ActionButton* confirmFor = nullptr;
    QWidget* after = nullptr;
    QLabel* approved = nullptr;
    QLabel* absent = nullptr;
    QWidget* levelAgain = nullptr;
    ui::ActionButton* again = nullptr;
    QLabel* summary = nullptr;
    AdviceNotes* advice = nullptr;
    QLabel* message = nullptr;
};

// Who plays and who only controls, in the window's note box.
ui::NoteBox* phoneNote(SweepTunePageKit& kit) {
    auto* who = new ui::NoteBox(localized("The phone only controls it. It makes no sound and uses no microphone."));
    who->setObjectName("phoneNote");
    auto* plays = kit.text("The computer plays the tone.", 12, false, true);
    plays->setObjectName("phonePlays");
    who->addAbove(plays);
    return who;
}

// Before the level is approved: the level and the button that asks to confirm it.
QWidget* phoneBeforeApproval(SweepTunePageKit& kit, PhoneParts& parts) {
    parts.before = new QWidget;
    auto* beforeCol = new QVBoxLayout(parts.before);
    beforeCol->setContentsMargins(0, 0, 0, 0);
    beforeCol->addWidget(kit.text("Confirm the output and level to let it play the test tone. This computer keeps the tone going only "
                                  "while this window is open and the phone stays connected.",
                                  11, true));
    // Passing true keeps the slider's level on this page: moving it sends nothing, and the level
    // counts only once the question is confirmed.
    beforeCol->addWidget(kit.levelRow(true));
    // Made without a label because the label names the phone; showPhone writes it on each redraw.
    parts.confirmFor = kit.button("", true, "confirmFor");
    // Approves nothing by itself. It leaves the asking with the flow, and the question box does
    // the rest once the user confirms there.
    parts.confirmFor->onActivate = [&kit] { kit.flow.ask(Asking{Asking::Case::confirmLevel, std::nullopt}); };
    beforeCol->addWidget(parts.confirmFor, 0, Qt::AlignLeft);
    return parts.before;
}

// The approved level as a row: its name, then the value at the far end in even digits.
QWidget* phoneApprovedRow(SweepTunePageKit& kit, PhoneParts& parts) {
    auto* approvedRow = new QWidget;
    approvedRow->setObjectName("approvedLevelRow");
    auto* approvedLine = new QHBoxLayout(approvedRow);
    approvedLine->setContentsMargins(0, 0, 0, 0);
    auto* approvedName = kit.text("Level you approved", 13);
    // Neither text of this row may wrap, so the stretch between them takes all the free room and
    // pushes the value to the far end.
    approvedName->setWordWrap(false);
    parts.approved = kit.text("", 13);
    parts.approved->setObjectName("approvedLevel");
    parts.approved->setWordWrap(false);
    // Replaces the font the kit gave the label. The style hint lets Qt pick another fixed-width
    // font where no family has the asked name, so the digits keep one width as the level changes.
    QFont digits = ui::Theme::font(ui::Theme::TextSize::body, QFont::DemiBold);
    digits.setFamily(QStringLiteral("monospace"));
    digits.setStyleHint(QFont::Monospace);
    parts.approved->setFont(digits);
    approvedLine->addWidget(approvedName);
    approvedLine->addStretch(1);
    approvedLine->addWidget(parts.approved);
    return approvedRow;
}

// Once the level is approved: it, and while no tone plays, the level to approve again.
QWidget* phoneAfterApproval(SweepTunePageKit& kit, PhoneParts& parts) {
    parts.after = new QWidget;
    auto* afterCol = new QVBoxLayout(parts.after);
    afterCol->setContentsMargins(0, 0, 0, 0);
    afterCol->addWidget(phoneApprovedRow(kit, parts));
    afterCol->addWidget(kit.text("Keep this computer open and the phone connected. To raise the level, stop the tone and confirm again.", 11, true));
    parts.absent = kit.text("", 11, true);
    afterCol->addWidget(parts.absent);
    // A second level row, since the first sits in the block that is hidden once a level is
    // approved.
    parts.levelAgain = kit.levelRow(true);
    parts.levelAgain->setObjectName("levelAgain");
    afterCol->addWidget(parts.levelAgain);
    parts.again = kit.button("Confirm again", false, "confirmAgain");
    parts.again->onActivate = [&kit] { kit.flow.ask(Asking{Asking::Case::confirmLevel, std::nullopt}); };
    afterCol->addWidget(parts.again, 0, Qt::AlignLeft);
    return parts.after;
}

// Stop the tone, and end the session.
QHBoxLayout* phoneStopRow(SweepTunePageKit& kit) {
    auto* stop = new ActionButton(ActionButton::Kind::control, say("Stop the tone"), 40);
    stop->setObjectName("stopTheTone");
    stop->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    stop->onActivate = [&kit] {
        // Turns the request into the Task<void> that run takes and drops the reply. The request
        // comes in as a parameter so that it lives in the coroutine's own frame; a capture would
        // be gone with the temporary lambda at the end of this statement.
        kit.run([](Task<SweepTuneView::Reply> stopping) -> Task<void> { (void)co_await std::move(stopping); }(
            kit.session.stopNow()));
    };
    auto* end = kit.link("End session", "endSession");
    end->onActivate = [&kit] {
        kit.run(kit.cancelling());
    };
    auto* row = new QHBoxLayout;
    // The stretch and the expanding policy together give the stop button all the width that the
    // link leaves.
    row->addWidget(stop, 1);
    row->addWidget(end);
    return row;
}

// Writes every changing part afresh from the current state, so it does not matter what changed
// since the last redraw. The state itself may be empty, and so may its owner, output name,
// approved level, tone and draft; each is checked before it is read, with a general text or a
// hidden widget in its place.
void showPhone(SweepTunePageKit& kit, const PhoneParts& parts) {
    const auto& s = kit.session.state();
    const std::string phone = s && s->owner ? s->owner->name : localized("A phone");
    parts.running->setText(qs(SweepTuneCopy::phoneRunning(phone)));
    parts.on->setText(qs(SweepTuneCopy::phoneOn(s && s->outputName ? *s->outputName : localized("this output"))));
    // Asks whether a level is there, not what it is, so an approved level of 0 still counts as
    // approved.
    const bool approvedYet = s && s->approvedDb;
    parts.before->setVisible(!approvedYet);
    parts.after->setVisible(approvedYet);
    parts.confirmFor->setText(qs(SweepTuneCopy::confirmFor(phone)));
    // Both confirm buttons wait while any session request is in flight.
    parts.confirmFor->setEnabled(!kit.session.working());
    parts.again->setEnabled(!kit.session.working());
    // While a tone plays, the second slider and its button are both gone, so a new level can be
    // confirmed here only after the tone stops.
    parts.again->setVisible(!(s && s->tone));
    parts.levelAgain->setVisible(!(s && s->tone));
    if (approvedYet) parts.approved->setText(qs(SweepTuneCopy::dbfsValue(SweepTuneCopy::dbfs(*s->approvedDb, s->kind))));
    // Without an owner there is nobody to name, so the line stays hidden and keeps its old text.
    parts.absent->setVisible(s && s->owner && !s->owner->present);
    if (s && s->owner) parts.absent->setText(qs(SweepTuneCopy::notConnected(s->owner->name)));
    // Joins the draft's fixes into one line, with a comma before each but the first: two fixes
    // read "title gain, title gain". No draft and an empty draft both leave the string empty,
    // which picks the "No fixes yet." text below.
    std::string fixes;
    if (s && s->draft)
        for (const auto& bell : s->draft->bells)
            fixes += (fixes.empty() ? "" : ", ") + SweepTuneCopy::fixTitle(bell) + " " + Format::db(bell.gain, true, QLocale());
    parts.summary->setText(fixes.empty() ? say("No fixes yet.") : qs(fixes));
    parts.advice->show(kit.session.notes());
    const auto said = kit.flow.message();
    parts.message->setVisible(said.has_value());
    parts.message->setText(qs(said.value_or("")));
}

}  // namespace

QWidget* phonePage(SweepTunePageKit& kit) {
    // Shared because the redraw step added below keeps using the struct after this function
    // returns.
    auto parts = std::make_shared<PhoneParts>();
    auto* body = new QWidget;
    auto* col = new QVBoxLayout(body);
    col->setSpacing(4);
    parts->running = kit.text("", 13, false, true);
    parts->running->setObjectName("phoneRunning");
    parts->on = kit.text("", 11, true);
    col->addWidget(parts->running);
    col->addWidget(parts->on);
    col->addWidget(phoneNote(kit));
    col->addWidget(phoneBeforeApproval(kit, *parts));
    col->addWidget(phoneAfterApproval(kit, *parts));
    parts->summary = kit.text("", 11, true);
    parts->summary->setObjectName("fixSummary");
    col->addWidget(parts->summary);
    parts->advice = new AdviceNotes;
    parts->advice->setObjectName("phoneAdvice");
    col->addWidget(parts->advice);
    col->addLayout(phoneStopRow(kit));
    parts->message = kit.text("", 11, true);
    col->addWidget(parts->message);
    // Added after the last part is set, since showPhone needs them all. The kit can be held by
    // reference because it outlives the widgets.
    kit.onUpdate([parts, &kit] { showPhone(kit, *parts); });
    auto* caption = kit.text("Sweep Tune", 11, true);
    return kit.page(body, kit.foot({caption}, 1));
}

}  // namespace korvel::app::sweep_tune
