/*
 * Builds the first page, where the user sees the output and picks its kind, the sound to start
 * from and the stages to turn off. The widgets are made once into a shared struct, and a redraw
 * step added to the kit brings them up to date from the source, the session and the flow. The page
 * keeps no choice of its own: the pickers read and write through bindings, so a pick goes straight
 * to the source or the flow and shows when it is read back. Only the last stage list is kept, to
 * tell when its switches must be made again.
 */
#include "app/ui/sweep_tune/sweep_tune_pages.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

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

namespace {

// The choices stand in a grid: a label column of its own width, then each value with its
// caption under it.
constexpr int labelWidth = 110, columnGap = 12, rowGap = 14, lineAbove = 4;

// What the start page changes as the session and the output go.
struct StartParts {
    // The builders below fill these in, and the show functions use them unchecked, so a part added
    // here must be set before the page's first redraw. Qt parents own the widgets.
    QLabel* output = nullptr;
    Segments* kind = nullptr;
    QLabel* kindNote = nullptr;
    Segments* baseline = nullptr;
    QLabel* baselineNote = nullptr;
    QWidget* stagesCell = nullptr;
    QVBoxLayout* stagesCol = nullptr;
    QLabel* heard = nullptr;
    ui::ActionButton* migrate = nullptr;
    ui::NoteBox* migration = nullptr;
    QLabel* migrationText = nullptr;
    QLabel* message = nullptr;
    ui::ActionButton* next = nullptr;
    std::vector<SweepTuneStage> stages;  // the stages the switches were made for
};

// Gives `into` a column without margins, so the value starts exactly at the grid's cell edge. The
// widget owns the layout that is returned.
QVBoxLayout* valueColumn(QWidget* into) {
    auto* column = new QVBoxLayout(into);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(lineAbove);
    return column;
}

// Fills a two-column grid row by row. It is a short-lived helper: the QGridLayout is made without
// a parent and is not deleted here, so whoever takes layout() has to put it into another layout,
// as startPage does.
class ChoiceGrid {
public:
    explicit ChoiceGrid(SweepTunePageKit& kit) : kit_(kit), grid_(new QGridLayout) {
        grid_->setHorizontalSpacing(columnGap);
        grid_->setVerticalSpacing(rowGap);
        grid_->setColumnMinimumWidth(0, labelWidth);
        // Extra width goes to the values; the labels keep theirs.
        grid_->setColumnStretch(1, 1);
    }
    QGridLayout* layout() const { return grid_; }

    // A row's label stands level with its value's first line: its middle where the middle
    // of that line is (`valueLine` tall: a control, or a line of text as tall as its own).
    QLabel* row(const char* english, QWidget* value, std::optional<int> valueLine = std::nullopt) {
        auto* label = kit_.text(english, 13, true);
        label->setFixedWidth(labelWidth);
        // Half of the height difference goes above the label. Beside a control 30 tall, a label 18
        // tall gets (30 - 18) / 2 = 6; a label taller than the line would give a negative margin,
        // so it gets 0. The hint has to be read before the margin is set, as the margin is part of
        // it.
        if (valueLine) label->setContentsMargins(0, std::max(0, (*valueLine - label->sizeHint().height()) / 2), 0, 0);
        // Both cells hold to the top. Without that, a value with a caption under it would leave
        // the label centred against the pair.
        grid_->addWidget(label, rows_, 0, Qt::AlignTop | Qt::AlignLeft);
        grid_->addWidget(value, rows_, 1, Qt::AlignTop);
        ++rows_;
        return label;
    }
    // A choice and its caption under it.
    void choice(const char* english, QWidget* picker, QLabel* caption) {
        auto* cell = new QWidget;
        auto* column = valueColumn(cell);
        column->addWidget(picker, 0, Qt::AlignLeft);
        column->addWidget(caption);
        // Passes the picker's height, not the cell's, so the label lines up with the picker and
        // not with the picker and caption together.
        row(english, cell, picker->sizeHint().height());
    }

private:
    SweepTunePageKit& kit_;
    QGridLayout* grid_;
    // The next free row, which is also the number of rows added so far.
    int rows_ = 0;
};

// The picker for the output's kind. Its value is optional because no kind may be known yet; an
// empty value equals neither segment. While a session runs it reads that session's kind.
Segments* kindPicker(SweepTunePageKit& kit) {
    auto* kind = Segments::over<std::optional<OutputKind>>(
        Binding<std::optional<OutputKind>>{[&kit] { return kit.kindInForce(); },
                                           [&kit](const std::optional<OutputKind>& k) {
                                               // An empty pick, or a source that cannot set the
                                               // output, changes nothing.
                                               if (k && kit.source.setOutput) kit.source.setOutput(OutputRequest::setKind(k), nullptr);
                                           }},
        {{OutputKind::headphones, say("Headphones")}, {OutputKind::speakers, say("Speakers")}});
    kind->setObjectName("kind");
    kind->setAccessibleName(say("Kind"));
    return kind;
}

// Unlike the kind, the starting sound is kept by the flow and always has a value.
Segments* baselinePicker(SweepTunePageKit& kit) {
    auto* baseline = Segments::over<SweepTuneBaseline>(
        Binding<SweepTuneBaseline>{[&kit] { return kit.flow.baseline(); },
                                   [&kit](const SweepTuneBaseline& b) { kit.flow.setBaseline(b); }},
        {{SweepTuneBaseline::flat, say("Flat")}, {SweepTuneBaseline::current, say("Current sound")}});
    baseline->setObjectName("baseline");
    baseline->setAccessibleName(say("Start from"));
    return baseline;
}

// The output, its kind, where the tone starts from and the stages also heard.
QGridLayout* choices(SweepTunePageKit& kit, StartParts& parts) {
    ChoiceGrid grid(kit);
    parts.output = new QLabel;
    parts.output->setObjectName("outputName");
    parts.output->setWordWrap(true);
    // No line height is given, so the label gets no margin: the value is itself a line of text.
    grid.row("Output", parts.output);

    parts.kind = kindPicker(kit);
    parts.kindNote = kit.text("", 11);
    parts.kindNote->setObjectName("kindNote");
    grid.choice("Kind", parts.kind, parts.kindNote);

    parts.baseline = baselinePicker(kit);
    parts.baselineNote = kit.text("", 11, true);
    parts.baselineNote->setObjectName("baselineNote");
    grid.choice("Start from", parts.baseline, parts.baselineNote);

    parts.stagesCell = new QWidget;
    parts.stagesCell->setObjectName("stages");
    parts.stagesCol = valueColumn(parts.stagesCell);
    // Level with the first switch (every switch is as tall).
    const int switchHeight = static_cast<int>(std::ceil(OnOffSwitch::trackHeight + 2 * Theme::ControlStates::markReach));
    // The cell is still empty here, as its switches are made on redraw. Its first line cannot be
    // measured, so the height comes from the switch's own measures.
    parts.heard = grid.row("Also heard", parts.stagesCell, switchHeight);
    parts.heard->setObjectName("alsoHeard");
    return grid.layout();
}

// The selected preset's taste as this output's correction, offered in the note box.
ui::NoteBox* migrationBox(SweepTunePageKit& kit, StartParts& parts) {
    parts.migrate = kit.button("Use as correction", false, "migrate");
    parts.migrate->onActivate = [&kit] {
        // The source may offer no such call; then a click does nothing.
        if (kit.source.migrate) kit.source.migrate();
    };
    // Starts with an empty text. The box's own label is kept so that the redraw can write the
    // preset's name into it.
    parts.migration = new ui::NoteBox("", parts.migrate);
    parts.migration->setObjectName("migration");
    parts.migrationText = parts.migration->label();
    parts.migrationText->setObjectName("migrationText");
    return parts.migration;
}

void showChoices(SweepTunePageKit& kit, const StartParts& parts) {
    parts.output->setText(qs(kit.flow.outputName()));
    // Neither pick may change under a running session, nor while a request is in flight that may
    // be starting one.
    const bool frozen = kit.session.active() || kit.session.working();
    parts.kind->setEnabled(!frozen);
    // The value is read through a binding and can change while the enabled state stays the same,
    // so a repaint is asked for each time. The same holds for the starting sound.
    parts.kind->update();
    parts.baseline->setEnabled(!frozen);
    parts.baseline->update();
    parts.kindNote->setText(kit.kindInForce() ? say("It sets how loud the tone may get.")
                                              : say("Pick one. It sets how loud the tone may get."));
    // Asking for a pick, the caption stands in the text colour; otherwise secondary.
    kit.ink(parts.kindNote, kit.kindInForce().has_value());
    parts.baselineNote->setText(kit.flow.baseline() == SweepTuneBaseline::flat
                                    ? say("Flat sets your taste and correction flat while you listen. Your taste comes back afterwards.")
                                    : say("Current sound keeps your correction, not your taste."));
}

// A switch for each stage that colours the tone, made anew when the stages change.
void showStages(SweepTunePageKit& kit, StartParts& parts) {
    // During a session, or without a source of stages, the list counts as empty, and the row is
    // hidden below.
    auto list = kit.source.stages && !kit.session.active() ? kit.source.stages() : std::vector<SweepTuneStage>{};
    // Redraws are frequent, and making the switches again on each would destroy one in use. Going
    // from stages A and B to B alone differs, so the column is emptied and one switch is made; the
    // same list again leaves everything in place.
    if (list != parts.stages) {
        parts.stages = list;
        // The note under the switches is in this column too, so it goes with them and is added
        // again after the loop.
        SweepTunePageKit::clear(parts.stagesCol);
        for (const auto& stage : list) {
            // A copy for the callback, which outlives this loop's `list`.
            const std::string id = stage.id;
            // Reads as on at all times, because a stage is listed while it colours the tone.
            // Turning it off only asks the source to; the switch goes once the stage leaves the
            // list. Turning it on does nothing.
            auto* sw = new OnOffSwitch(Binding<bool>{[] { return true; },
                                                     [&kit, id](const bool& on) {
                                                         if (!on && kit.source.turnOffStage) kit.source.turnOffStage(id);
                                                     }},
                                       false, qs(stage.title));
            sw->setObjectName(qs("stage-" + id));
            // The title takes the column's width, so every switch ends at its end.
            sw->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            parts.stagesCol->addWidget(sw);
        }
        if (!list.empty()) parts.stagesCol->addWidget(kit.text("These colour the tone. Turn them off first if you like.", 11, true));
    }
    // Outside the comparison on purpose: at the first redraw an empty list equals the empty one
    // stored, and the row must still be hidden.
    parts.stagesCell->setVisible(!list.empty());
    parts.heard->setVisible(!list.empty());
}

void showMigration(SweepTunePageKit& kit, const StartParts& parts) {
    // Offered only outside a session, and only if the source has something to offer.
    auto migrating = kit.source.migration && !kit.session.active() ? kit.source.migration() : std::nullopt;
    parts.migration->setVisible(migrating.has_value());
    // The box is hidden now, so its old texts can stay.
    if (!migrating) return;
    // The colour goes into the rich text itself, so it is looked up on each redraw for the
    // appearance the window has then.
    parts.migrationText->setText(ui::NoteBox::richText(SweepTuneCopy::autoEqTaste(migrating->name),
                                                       Theme::ink.color(Appearances::of(&kit.window))));
    auto out = kit.source.output ? kit.source.output() : std::nullopt;
    // Two different gaps: an output without a name gives "This output", no output at all gives
    // "this output" in the user's language.
    const std::string name = out ? (out->name ? *out->name : std::string("This output")) : localized("this output");
    parts.migrate->setText(qs(SweepTuneCopy::useAsCorrection(name)));
}

// Takes the parts as changeable, unlike its helpers for the choices and the migration, because
// showStages stores the new stage list in them.
void showStart(SweepTunePageKit& kit, StartParts& parts) {
    showChoices(kit, parts);
    showStages(kit, parts);
    showMigration(kit, parts);
    const auto shown = kit.flow.message();
    parts.message->setVisible(shown.has_value());
    parts.message->setText(qs(shown.value_or("")));
    // The flow must allow the step and no request may be in flight. The busy text below is only
    // for the start request; during any other the button is just disabled.
    parts.next->setEnabled(kit.flow.canNext() && !kit.session.working());
    ControlEnvironment::setBusy(parts.next, kit.session.working() == Step::start
                                                ? std::optional(kit.working(Step::start, "Starting…"))
                                                : std::nullopt);
}

}  // namespace

QWidget* startPage(SweepTunePageKit& kit) {
    auto parts = std::make_shared<StartParts>();
    auto* body = new QWidget;
    auto* col = new QVBoxLayout(body);
    col->setSpacing(4);
    col->addWidget(kit.text("Find what bothers your ears", 17, false, true));
    col->addWidget(kit.text("A quiet tone moves through the frequencies. You mark where it gets too loud or too soft.", 13, true));
    // Sets most of the parts and returns a grid that has no parent yet; adding it to the column
    // below gives it one.
    QGridLayout* grid = choices(kit, *parts);
    // The column adds its own spacing of 4 here, so 14 - 4 = 10 more makes this gap equal to the
    // one between the grid's rows.
    col->addSpacing(rowGap - col->spacing());
    col->addLayout(grid);
    col->addWidget(migrationBox(kit, *parts));
    col->addWidget(kit.text("While Sweep Tune runs, the limiter is on even if you keep it off, so the saved preset can sound "
                            "slightly different. Check it with familiar music after saving.",
                            11, true));
    parts->message = kit.text("", 11, true);
    parts->message->setObjectName("message");
    col->addWidget(parts->message);

    auto* step = kit.text(SweepTuneCopy::step(SweepTuneStep::start), 11, true);
    auto* cancel = kit.button("Cancel", false, "cancel");
    // Kept twice: in `parts` for the redraw, and as a local for the default button's lambda to
    // copy.
    auto* next = parts->next = kit.button("Next", true, "next");
    cancel->onActivate = [&kit] {
        kit.run(kit.cancelling());
    };
    next->onActivate = [&kit] { kit.run(kit.flow.next()); };
    kit.setDefault(SweepTunePage::start, [next] { return next; });
    // Last, when every part is set. The copied pointer keeps the struct, and the stage list in it,
    // alive from one redraw to the next.
    kit.onUpdate([parts, &kit] { showStart(kit, *parts); });
    return kit.page(body, kit.foot({step, cancel, next}, 1));
}

}  // namespace korvel::app::sweep_tune
