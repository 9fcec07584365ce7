#include "app/ui/sweep_tune/sweep_tune_pages.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <QGridLayout>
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
#include "app/ui/kit/controls/toggles.h"
#include "app/ui/kit/sliders/detent_slider.h"
#include "app/ui/kit/text/qs.h"
#include "app/ui/kit/text/say.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/kit/theme/theme.h"
#include "app/ui/sweep_tune/sweep_tune_copy.h"
#include "app/ui/sweep_tune/sweep_tune_page_kit.h"
#include "app/ui/windowing/binding.h"

namespace korvel::app::sweep_tune {

using ui::Appearances;
using ui::Binding;
using ui::ControlEnvironment;
using ui::OnOffSwitch;
using ui::Segments;
namespace Theme = ui::Theme;
using Step = SweepTuneView::Control;
using Asking = SweepTuneFlow::Asking;

QWidget* startPage(SweepTunePageKit& kit) {
    auto* body = new QWidget;
    auto* col = new QVBoxLayout(body);
    col->setSpacing(4);
    col->addWidget(kit.text("Find what bothers your ears", 17, false, true));
    col->addWidget(kit.text("A quiet tone moves through the frequencies. You mark where it gets too loud or too soft.", 13, true));
    // The choices stand in a grid: a label column of its own width, then each value with
    // its caption under it.
    constexpr int labelWidth = 110, columnGap = 12, rowGap = 14, lineAbove = 4;
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(columnGap);
    grid->setVerticalSpacing(rowGap);
    grid->setColumnMinimumWidth(0, labelWidth);
    grid->setColumnStretch(1, 1);
    int rows = 0;
    // A row's label stands level with its value's first line: its middle where the middle
    // of that line is (`valueLine` tall: a control, or a line of text as tall as its own).
    auto gridRow = [&](const char* english, QWidget* value, std::optional<int> valueLine = std::nullopt) {
        auto* label = kit.text(english, 13, true);
        label->setFixedWidth(labelWidth);
        if (valueLine) label->setContentsMargins(0, std::max(0, (*valueLine - label->sizeHint().height()) / 2), 0, 0);
        grid->addWidget(label, rows, 0, Qt::AlignTop | Qt::AlignLeft);
        grid->addWidget(value, rows, 1, Qt::AlignTop);
        ++rows;
        return label;
    };
    auto valueColumn = [&](QWidget* into) {
        auto* column = new QVBoxLayout(into);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(lineAbove);
        return column;
    };
    // A choice and its caption under it.
    auto choiceRow = [&](const char* english, QWidget* picker, QLabel* caption) {
        auto* cell = new QWidget;
        auto* column = valueColumn(cell);
        column->addWidget(picker, 0, Qt::AlignLeft);
        column->addWidget(caption);
        gridRow(english, cell, picker->sizeHint().height());
    };
    auto* output = new QLabel;
    output->setObjectName("outputName");
    output->setWordWrap(true);
    gridRow("Output", output);

    auto* kind = Segments::over<std::optional<OutputKind>>(
        Binding<std::optional<OutputKind>>{[&kit] { return kit.kindInForce(); },
                                           [&kit](const std::optional<OutputKind>& k) {
                                               if (k && kit.source.setOutput) kit.source.setOutput(OutputRequest::setKind(k), nullptr);
                                           }},
        {{OutputKind::headphones, say("Headphones")}, {OutputKind::speakers, say("Speakers")}});
    kind->setObjectName("kind");
    kind->setAccessibleName(say("Kind"));
    auto* kindNote = kit.text("", 11);
    kindNote->setObjectName("kindNote");
    choiceRow("Kind", kind, kindNote);

    auto* baseline = Segments::over<SweepTuneBaseline>(
        Binding<SweepTuneBaseline>{[&kit] { return kit.flow.baseline(); },
                                   [&kit](const SweepTuneBaseline& b) { kit.flow.setBaseline(b); }},
        {{SweepTuneBaseline::flat, say("Flat")}, {SweepTuneBaseline::current, say("Current sound")}});
    baseline->setObjectName("baseline");
    baseline->setAccessibleName(say("Start from"));
    auto* baselineNote = kit.text("", 11, true);
    baselineNote->setObjectName("baselineNote");
    choiceRow("Start from", baseline, baselineNote);

    auto* stagesCell = new QWidget;
    stagesCell->setObjectName("stages");
    auto* stagesCol = valueColumn(stagesCell);
    // Level with the first switch (every switch is as tall).
    const int switchHeight = static_cast<int>(std::ceil(OnOffSwitch::trackHeight + 2 * Theme::ControlStates::markReach));
    QLabel* heard = gridRow("Also heard", stagesCell, switchHeight);
    heard->setObjectName("alsoHeard");
    col->addSpacing(rowGap - col->spacing());
    col->addLayout(grid);
    auto* migrate = kit.button("Use as correction", false, "migrate");
    migrate->onActivate = [&kit] {
        if (kit.source.migrate) kit.source.migrate();
    };
    // The selected preset's taste as this output's correction, offered in the note box.
    auto* migration = new ui::NoteBox("", migrate);
    migration->setObjectName("migration");
    QLabel* migrationText = migration->label();
    migrationText->setObjectName("migrationText");
    col->addWidget(migration);
    col->addWidget(kit.text("While Sweep Tune runs, the limiter is on even if you keep it off, so the saved preset can sound "
                        "slightly different. Check it with familiar music after saving.",
                        11, true));
    auto* message = kit.text("", 11, true);
    message->setObjectName("message");
    col->addWidget(message);

    auto* step = kit.text(SweepTuneCopy::step(SweepTuneStep::start), 11, true);
    auto* cancel = kit.button("Cancel", false, "cancel");
    auto* next = kit.button("Next", true, "next");
    cancel->onActivate = [&kit] {
        kit.run(kit.cancelling());
    };
    next->onActivate = [&kit] { kit.run(kit.flow.next()); };
    kit.setDefault(SweepTunePage::start, [next] { return next; });
    auto stageIds = std::make_shared<std::vector<SweepTuneStage>>();
    kit.onUpdate([=, &kit] {
        output->setText(qs(kit.flow.outputName()));
        const bool frozen = kit.session.active() || kit.session.working();
        kind->setEnabled(!frozen);
        kind->update();
        baseline->setEnabled(!frozen);
        baseline->update();
        kindNote->setText(kit.kindInForce() ? say("It sets how loud the tone may get.")
                                        : say("Pick one. It sets how loud the tone may get."));
        // Asking for a pick, the caption stands in the text colour; otherwise secondary.
        kit.ink(kindNote, kit.kindInForce().has_value());
        baselineNote->setText(kit.flow.baseline() == SweepTuneBaseline::flat
                                  ? say("Flat sets your taste and correction flat while you listen. Your taste comes back afterwards.")
                                  : say("Current sound keeps your correction, not your taste."));
        auto list = kit.source.stages && !kit.session.active() ? kit.source.stages() : std::vector<SweepTuneStage>{};
        if (list != *stageIds) {
            *stageIds = list;
            SweepTunePageKit::clear(stagesCol);
            for (const auto& stage : list) {
                const std::string id = stage.id;
                auto* sw = new OnOffSwitch(Binding<bool>{[] { return true; },
                                                         [&kit, id](const bool& on) {
                                                             if (!on && kit.source.turnOffStage) kit.source.turnOffStage(id);
                                                         }},
                                           false, qs(stage.title));
                sw->setObjectName(qs("stage-" + id));
                // The title takes the column's width, so every switch ends at its end.
                sw->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
                stagesCol->addWidget(sw);
            }
            if (!list.empty()) stagesCol->addWidget(kit.text("These colour the tone. Turn them off first if you like.", 11, true));
        }
        stagesCell->setVisible(!list.empty());
        heard->setVisible(!list.empty());
        auto migrating = kit.source.migration && !kit.session.active() ? kit.source.migration() : std::nullopt;
        migration->setVisible(migrating.has_value());
        if (migrating) {
            migrationText->setText(ui::NoteBox::richText(SweepTuneCopy::autoEqTaste(migrating->name),
                                                         Theme::ink.color(Appearances::of(&kit.window))));
            auto out = kit.source.output ? kit.source.output() : std::nullopt;
            const std::string name = out ? (out->name ? *out->name : std::string("This output")) : localized("this output");
            migrate->setText(qs(SweepTuneCopy::useAsCorrection(name)));
        }
        const auto shown = kit.flow.message();
        message->setVisible(shown.has_value());
        message->setText(qs(shown.value_or("")));
        next->setEnabled(kit.flow.canNext() && !kit.session.working());
        ControlEnvironment::setBusy(next, kit.session.working() == Step::start ? std::optional(kit.working(Step::start, "Starting…"))
                                                                               : std::nullopt);
    });
    return kit.page(body, kit.foot({step, cancel, next}, 1));
}

}  // namespace korvel::app::sweep_tune
