/*
 * Builds the page on which the user listens to a tone and marks where each peak or dip starts,
 * culminates and ends. The builder functions fill one shared MarkParts with the widgets, and the
 * page's update callback hands it to showTone and then showMarks. Both use its pointers unchecked,
 * so each part has to be set before the first update. The kind, the frequency and the marks go to
 * the session, while play, stop and the steps go through the flow. The merge box updates itself
 * with its own callback.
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
#include "app/ui/sweep_tune/sweep_tune_fix_list.h"
#include "app/ui/sweep_tune/sweep_tune_page_kit.h"
#include "app/ui/sweep_tune/sweep_tune_strip.h"
#include "app/ui/sweep_tune/trailing_row.h"
#include "app/ui/windowing/binding.h"

namespace korvel::app::sweep_tune {

using ui::Binding;
using ui::ControlEnvironment;
using ui::DetentSlider;
using ui::Readout;
using ui::Segments;
using ui::SliderScale;
using Step = SweepTuneView::Control;

namespace {

// What the mark page changes as the tone plays and the marks come.
struct MarkParts {
    // The raw pointers are views only: the widgets belong to the page's Qt tree once they are laid
    // out. They start null and are filled while the page is built.
    Segments* kind = nullptr;
    SweepTuneStrip* strip = nullptr;
    DetentSlider* frequency = nullptr;
    Readout* hzReadout = nullptr;
    ui::ActionButton* play = nullptr;
    ui::ActionButton* stop = nullptr;
    Segments* mode = nullptr;
    ui::ActionButton* mark = nullptr;
    QLabel* progress = nullptr;
    ui::TextLink* undo = nullptr;
    QWidget* fixes = nullptr;
    // The one part held by ownership. It lives as long as the update callback, which keeps the
    // whole MarkParts alive.
    std::shared_ptr<SweepTuneFixList> list;
    AdviceNotes* advice = nullptr;
    QLabel* message = nullptr;
    ui::ActionButton* back = nullptr;
    ui::ActionButton* next = nullptr;
};

// The title with the peak or dip choice beside it.
QHBoxLayout* markHead(SweepTunePageKit& kit, MarkParts& parts) {
    auto* head = new QHBoxLayout;
    head->addWidget(kit.text("Listen and mark", 17, false, true));
    head->addStretch(1);
    // The segments read and write the marker's kind directly, so there is no second copy to keep
    // in step; showTone makes them read it again.
    parts.kind = Segments::over<SweepTuneKind>(
        Binding<SweepTuneKind>{[&kit] { return kit.session.marker().markKind(); },
                               [&kit](const SweepTuneKind& k) { kit.session.marker().setMarkKind(k); }},
        {{SweepTuneKind::peak, qs(SweepTuneCopy::kind(SweepTuneKind::peak))},
         {SweepTuneKind::dip, qs(SweepTuneCopy::kind(SweepTuneKind::dip))}});
    parts.kind->setObjectName("markKind");
    parts.kind->setAccessibleName(say("Marking a"));
    head->addWidget(parts.kind);
    return head;
}

// The tone's frequency slider and its readout.
QHBoxLayout* frequencyRow(SweepTunePageKit& kit, MarkParts& parts) {
    DetentSlider::Options options;
    options.lower = 20;
    // Only the starting reach: showTone replaces it when the session's top frequency differs.
    options.upper = 20000;
    // On a log scale equal distances are equal ratios: halfway between 20 and 20000 lies about 632
    // Hz, not 10010.
    options.scale = SliderScale::log;
    // The coroutine lambda captures nothing and takes the session and the frequency as parameters.
    // Parameters live in the coroutine's frame, whereas captures would die with the temporary
    // lambda at the first suspension. The session is still a reference and must outlive the task.
    parts.frequency = new DetentSlider(Binding<double>{[&kit] { return kit.session.marker().markHz(); },
                                                       [&kit](const double& hz) { kit.run([](SweepTuneView& s, double f) -> Task<void> {
                                                                                      (void)co_await s.setFrequency(f);
                                                                                  }(kit.session, hz)); }},
                                       options);
    parts.frequency->setObjectName("frequency");
    parts.frequency->setAccessibleName(say("Frequency"));
    kit.watchKeys(parts.frequency);
    parts.hzReadout = new Readout(QString(), {qs(Format::hz(19900, false, QLocale())), qs(Format::hz(999, false, QLocale()))});
    auto* freqRow = new QHBoxLayout;
    freqRow->addWidget(parts.frequency, 1);
    freqRow->addWidget(parts.hzReadout);
    return freqRow;
}

// Play (or Stop while a tone is reached), sweep or hold, and the Mark button.
QWidget* transport(SweepTunePageKit& kit, MarkParts& parts) {
    auto* play = parts.play = kit.button("Play", false, "play");
    auto* stop = parts.stop = kit.button("Stop", false, "stop");
    parts.mode = Segments::over<SweepTuneToneMode>(
        Binding<SweepTuneToneMode>{[&kit] {
                                       // A playing tone shows the mode it really has; without one
                                       // the flow's choice for the next tone shows. The segments
                                       // are disabled while a tone plays, so a press sets the
                                       // flow's choice only when that is also what they show.
                                       const auto& s = kit.session.state();
                                       return s && s->tone ? s->tone->mode : kit.flow.toneMode();
                                   },
                                   [&kit](const SweepTuneToneMode& m) { kit.flow.setToneMode(m); }},
        {{SweepTuneToneMode::sweep, say("Sweep")}, {SweepTuneToneMode::manual, say("Hold")}});
    parts.mode->setObjectName("toneMode");
    parts.mode->setAccessibleName(say("Sweep or Hold"));
    auto* mark = parts.mark = kit.button("Mark where it starts", false, "mark");
    play->onActivate = [&kit] { kit.run(kit.flow.play()); };
    stop->onActivate = [&kit] { kit.run(kit.flow.stop()); };
    // Built like the slider's setter: the session is a parameter, not a capture, so it is still
    // reachable after the co_await.
    mark->onActivate = [&kit] {
        kit.run([](SweepTuneView& s) -> Task<void> { (void)co_await s.marker().markNext(); }(kit.session));
    };
    // Next is drawn as the main button, yet the page's default is Mark, the press that is repeated
    // here.
    kit.setDefault(SweepTunePage::mark, [mark] { return mark; });
    // Every title the two buttons take keeps its room: the Mark button never moves.
    play->reserve({say("Play"), say("Stop"), say("Starting…"), say("Stopping…")});
    mark->reserve({say("Mark where it starts"), say("Mark where it's loudest"), say("Mark where it's quietest"),
                   say("Mark where it ends"), say("Marking…")});
    // Stop and the mode segments form one group, and showTone shows exactly one of the two at a
    // time.
    return new TrailingRow({{play}, {stop, parts.mode}}, mark);
}

// What is marked so far, its undo, and the fixes made of the marks.
void addMarks(SweepTunePageKit& kit, QVBoxLayout* col, MarkParts& parts) {
    parts.progress = kit.text("Nothing marked yet.", 11, true);
    parts.progress->setObjectName("progress");
    parts.undo = kit.link("Undo", "undo");
    parts.undo->onActivate = [&kit] {
        // Undo has no busy title of its own. If the request fails, reporting hands the error to
        // the flow, whose message this page shows below.
        kit.run(kit.reporting(kit.session.draft(SweepTuneCommand::undoLast(), Step::draft)));
    };
    auto* status = new QHBoxLayout;
    status->addWidget(parts.progress, 1);
    status->addWidget(parts.undo);
    col->addLayout(status);
    parts.fixes = new QWidget;
    parts.fixes->setObjectName("fixes");
    auto* fixesCol = new QVBoxLayout(parts.fixes);
    fixesCol->setContentsMargins(0, 8, 0, 0);
    fixesCol->setSpacing(0);
    parts.list = std::make_shared<SweepTuneFixList>(kit, fixesCol, true);
    col->addWidget(parts.fixes);
}

// Brings the strip, the slider and the transport up to the session's state. `waiting` means a
// request is out and no tone plays: that is when the separate Stop takes the place of the mode
// segments.
void showTone(SweepTunePageKit& kit, const MarkParts& parts) {
    const auto& s = kit.session.state();
    const bool plays = s && s->tone;
    const bool waiting = !plays && kit.session.working().has_value();
    parts.strip->show(kit.session.marker().markHz(), s && s->draft ? s->draft->pending : std::nullopt);
    // The slider reaches as high as the session lets a tone go on this output.
    const double top = kit.topHz();
    // The options are set only when the top really moved, as this runs on every update. With a top
    // of 16000 the first pass changes 20000 to 16000 and later passes skip it.
    if (parts.frequency->options().upper != top) {
        DetentSlider::Options reach = parts.frequency->options();
        reach.upper = top;
        parts.frequency->setOptions(reach);
    }
    // Follows after the reach is set, so the value is placed on the range now in force.
    parts.frequency->follow();
    // During a sweep the slider only shows where the tone is and cannot be dragged.
    parts.frequency->setEnabled(!kit.session.isSweeping());
    parts.hzReadout->setText(qs(Format::hz(kit.session.marker().markHz(), false, QLocale())));
    parts.kind->update();
    parts.play->setText(plays ? say("Stop") : say("Play"));
    // The flow's canPlay and the wait for other requests count only for starting; a playing tone
    // can be stopped regardless.
    parts.play->setEnabled(plays || (kit.flow.canPlay() && !kit.session.working()));
    const QString starting = !plays && kit.session.working() == Step::play ? kit.working(Step::play, "Starting…") : QString();
    ControlEnvironment::setBusy(parts.play, starting.isEmpty() ? std::nullopt : std::optional(starting));
    parts.stop->setVisible(waiting);
    parts.mode->setVisible(!waiting);
    // Fixed while a tone plays, because the segments then show that tone's mode and not the flow's
    // choice.
    parts.mode->setEnabled(!plays);
    parts.mode->update();
    parts.mark->setText(qs(kit.session.marker().markLabel()));
    const QString marking = kit.working(Step::mark, "Marking…");
    ControlEnvironment::setBusy(parts.mark, marking.isEmpty() ? std::nullopt : std::optional(marking));
    // Only a mark request blocks the next mark. Unlike Undo, Back and Next, the button stays
    // enabled while another request, such as play, is under way.
    parts.mark->setEnabled(kit.session.working() != Step::mark);
}

// Brings the progress line, the fixes and the footer up to the draft. A missing state or draft
// counts as no pending mark and no fix.
void showMarks(SweepTunePageKit& kit, const MarkParts& parts) {
    const auto& s = kit.session.state();
    const auto pending = s && s->draft ? s->draft->pending : std::nullopt;
    const bool anyFix = s && s->draft && !s->draft->bells.empty();
    // "Nothing marked yet." only while nothing is: above a list of fixes it would be wrong.
    const auto marked = SweepTuneCopy::progress(pending);
    // Three cases: a pending mark gives its own text, fixes without a pending mark give an empty
    // line that is hidden below, and neither gives "Nothing marked yet."
    parts.progress->setText(qs(marked.value_or(anyFix ? std::string() : localized("Nothing marked yet."))));
    parts.progress->setVisible(marked.has_value() || !anyFix);
    // There is something to undo as soon as a mark is pending or a fix is in the draft.
    parts.undo->setVisible(pending.has_value() || anyFix);
    parts.undo->setEnabled(!kit.session.working());
    parts.list->fill();
    parts.fixes->setVisible(anyFix);
    parts.advice->show(kit.session.notes());
    const auto said = kit.flow.message();
    parts.message->setVisible(said.has_value());
    parts.message->setText(qs(said.value_or("")));
    parts.back->setEnabled(!kit.session.working());
    // The flow decides whether the step is complete; the page adds that no request may be under
    // way.
    parts.next->setEnabled(kit.flow.canNext() && !kit.session.working());
}

}  // namespace

// The order of the calls is the order on the page from top to bottom. The parts are shared because
// the update callback goes on using them after this function has returned.
QWidget* markPage(SweepTunePageKit& kit) {
    auto parts = std::make_shared<MarkParts>();
    auto* body = new QWidget;
    auto* col = new QVBoxLayout(body);
    col->setSpacing(4);
    col->addLayout(markHead(kit, *parts));
    col->addWidget(kit.text("Pick Peak or Dip. Then mark where it starts, where it's loudest or quietest, and where it ends.", 13, true));
    parts->strip = new SweepTuneStrip;
    parts->strip->setObjectName("strip");
    col->addWidget(parts->strip);
    col->addLayout(frequencyRow(kit, *parts));
    col->addWidget(transport(kit, *parts));
    addMarks(kit, col, *parts);

    // Placed at all times; the box hides itself while no two fixes are in question. Its callback
    // is registered here, so it runs before the page's own.
    col->addWidget(mergeBox(kit));
    parts->advice = new AdviceNotes;
    parts->advice->setObjectName("advice");
    col->addWidget(parts->advice);
    parts->message = kit.text("", 11, true);
    parts->message->setObjectName("markMessage");
    col->addWidget(parts->message);

    auto* back = parts->back = kit.button("Back", false, "markBack");
    back->onActivate = [&kit] { kit.run(kit.flow.back()); };
    auto* step = kit.text(SweepTuneCopy::step(SweepTuneStep::mark), 11, true);
    auto* cancel = kit.button("Cancel", false, "markCancel");
    cancel->onActivate = [&kit] {
        kit.run(kit.cancelling());
    };
    auto* next = parts->next = kit.button("Next", true, "markNext");
    next->onActivate = [&kit] { kit.run(kit.flow.next()); };
    kit.onUpdate([parts, &kit] {
        showTone(kit, *parts);
        showMarks(kit, *parts);
    });
    return kit.page(body, kit.foot({back, step, cancel, next}, 2));
}

}  // namespace korvel::app::sweep_tune
