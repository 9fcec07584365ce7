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

QWidget* markPage(SweepTunePageKit& kit) {
    auto* body = new QWidget;
    auto* col = new QVBoxLayout(body);
    col->setSpacing(4);
    auto* head = new QHBoxLayout;
    head->addWidget(kit.text("Listen and mark", 17, false, true));
    head->addStretch(1);
    auto* kind = Segments::over<SweepTuneKind>(
        Binding<SweepTuneKind>{[&kit] { return kit.session.marker().markKind(); },
                               [&kit](const SweepTuneKind& k) { kit.session.marker().setMarkKind(k); }},
        {{SweepTuneKind::peak, qs(SweepTuneCopy::kind(SweepTuneKind::peak))},
         {SweepTuneKind::dip, qs(SweepTuneCopy::kind(SweepTuneKind::dip))}});
    kind->setObjectName("markKind");
    kind->setAccessibleName(say("Marking a"));
    head->addWidget(kind);
    col->addLayout(head);
    col->addWidget(kit.text("Pick Peak or Dip. Then mark where it starts, where it's loudest or quietest, and where it ends.", 13, true));
    auto* strip = new SweepTuneStrip;
    strip->setObjectName("strip");
    col->addWidget(strip);
    DetentSlider::Options options;
    options.lower = 20;
    options.upper = 20000;
    options.scale = SliderScale::log;
    auto* frequency = new DetentSlider(Binding<double>{[&kit] { return kit.session.marker().markHz(); },
                                                       [&kit](const double& hz) { kit.run([](SweepTuneView& s, double f) -> Task<void> {
                                                                                      (void)co_await s.setFrequency(f);
                                                                                  }(kit.session, hz)); }},
                                       options);
    frequency->setObjectName("frequency");
    frequency->setAccessibleName(say("Frequency"));
    kit.watchKeys(frequency);
    auto* hzReadout = new Readout(QString(), {qs(Format::hz(19900, false, QLocale())), qs(Format::hz(999, false, QLocale()))});
    auto* freqRow = new QHBoxLayout;
    freqRow->addWidget(frequency, 1);
    freqRow->addWidget(hzReadout);
    col->addLayout(freqRow);

    auto* play = kit.button("Play", false, "play");
    auto* stop = kit.button("Stop", false, "stop");
    auto* mode = Segments::over<SweepTuneToneMode>(
        Binding<SweepTuneToneMode>{[&kit] {
                                       const auto& s = kit.session.state();
                                       return s && s->tone ? s->tone->mode : kit.flow.toneMode();
                                   },
                                   [&kit](const SweepTuneToneMode& m) { kit.flow.setToneMode(m); }},
        {{SweepTuneToneMode::sweep, say("Sweep")}, {SweepTuneToneMode::manual, say("Hold")}});
    mode->setObjectName("toneMode");
    mode->setAccessibleName(say("Sweep or Hold"));
    auto* mark = kit.button("Mark where it starts", false, "mark");
    play->onActivate = [&kit] { kit.run(kit.flow.play()); };
    stop->onActivate = [&kit] { kit.run(kit.flow.stop()); };
    mark->onActivate = [&kit] {
        kit.run([](SweepTuneView& s) -> Task<void> { (void)co_await s.marker().markNext(); }(kit.session));
    };
    kit.setDefault(SweepTunePage::mark, [mark] { return mark; });
    // Every title the two buttons take keeps its room: the Mark button never moves.
    play->reserve({say("Play"), say("Stop"), say("Starting…"), say("Stopping…")});
    mark->reserve({say("Mark where it starts"), say("Mark where it's loudest"), say("Mark where it's quietest"),
                   say("Mark where it ends"), say("Marking…")});
    col->addWidget(new TrailingRow({{play}, {stop, mode}}, mark));

    auto* progress = kit.text("Nothing marked yet.", 11, true);
    progress->setObjectName("progress");
    auto* undo = kit.link("Undo", "undo");
    undo->onActivate = [&kit] {
        kit.run(kit.reporting(kit.session.draft(SweepTuneCommand::undoLast(), Step::draft)));
    };
    auto* status = new QHBoxLayout;
    status->addWidget(progress, 1);
    status->addWidget(undo);
    col->addLayout(status);
    auto* fixes = new QWidget;
    fixes->setObjectName("fixes");
    auto* fixesCol = new QVBoxLayout(fixes);
    fixesCol->setContentsMargins(0, 8, 0, 0);
    fixesCol->setSpacing(0);
    auto list = std::make_shared<SweepTuneFixList>(kit, fixesCol, true);
    col->addWidget(fixes);

    col->addWidget(mergeBox(kit));
    auto* advice = new AdviceNotes;
    advice->setObjectName("advice");
    col->addWidget(advice);
    auto* message = kit.text("", 11, true);
    message->setObjectName("markMessage");
    col->addWidget(message);

    auto* back = kit.button("Back", false, "markBack");
    back->onActivate = [&kit] { kit.run(kit.flow.back()); };
    auto* step = kit.text(SweepTuneCopy::step(SweepTuneStep::mark), 11, true);
    auto* cancel = kit.button("Cancel", false, "markCancel");
    cancel->onActivate = [&kit] {
        kit.run(kit.cancelling());
    };
    auto* next = kit.button("Next", true, "markNext");
    next->onActivate = [&kit] { kit.run(kit.flow.next()); };
    kit.onUpdate([=, &kit] {
        const auto& s = kit.session.state();
        const bool plays = s && s->tone;
        const bool waiting = !plays && kit.session.working().has_value();
        strip->show(kit.session.marker().markHz(), s && s->draft ? s->draft->pending : std::nullopt);
        // The slider reaches as high as the session lets a tone go on this output.
        const double top = kit.topHz();
        if (frequency->options().upper != top) {
            DetentSlider::Options reach = frequency->options();
            reach.upper = top;
            frequency->setOptions(reach);
        }
        frequency->follow();
        frequency->setEnabled(!kit.session.isSweeping());
        hzReadout->setText(qs(Format::hz(kit.session.marker().markHz(), false, QLocale())));
        kind->update();
        play->setText(plays ? say("Stop") : say("Play"));
        play->setEnabled(plays || (kit.flow.canPlay() && !kit.session.working()));
        const QString starting = !plays && kit.session.working() == Step::play ? kit.working(Step::play, "Starting…") : QString();
        ControlEnvironment::setBusy(play, starting.isEmpty() ? std::nullopt : std::optional(starting));
        stop->setVisible(waiting);
        mode->setVisible(!waiting);
        mode->setEnabled(!plays);
        mode->update();
        mark->setText(qs(kit.session.marker().markLabel()));
        const QString marking = kit.working(Step::mark, "Marking…");
        ControlEnvironment::setBusy(mark, marking.isEmpty() ? std::nullopt : std::optional(marking));
        mark->setEnabled(kit.session.working() != Step::mark);
        const auto pending = s && s->draft ? s->draft->pending : std::nullopt;
        const bool anyFix = s && s->draft && !s->draft->bells.empty();
        // "Nothing marked yet." only while nothing is: above a list of fixes it would be wrong.
        const auto marked = SweepTuneCopy::progress(pending);
        progress->setText(qs(marked.value_or(anyFix ? std::string() : localized("Nothing marked yet."))));
        progress->setVisible(marked.has_value() || !anyFix);
        undo->setVisible(pending.has_value() || anyFix);
        undo->setEnabled(!kit.session.working());
        list->fill();
        fixes->setVisible(anyFix);
        advice->show(kit.session.notes());
        const auto said = kit.flow.message();
        message->setVisible(said.has_value());
        message->setText(qs(said.value_or("")));
        back->setEnabled(!kit.session.working());
        next->setEnabled(kit.flow.canNext() && !kit.session.working());
    });
    return kit.page(body, kit.foot({back, step, cancel, next}, 2));
}

}  // namespace korvel::app::sweep_tune
