/*
 * Builds the last step's page and redraws it for the three states of the flow's outcome. With no
 * outcome yet it lists the fixes and offers to use or save them; after saving only, it can offer
 * the saved preset as the correction; otherwise it just says that the correction is in use. One
 * column holds the widgets of all the states, and the redraw hides those that do not belong. The
 * buttons run flow tasks through the kit, and the next redraw shows what came of them.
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
#include "app/ui/windowing/binding.h"

namespace korvel::app::sweep_tune {

using ui::ActionButton;
using ui::ControlEnvironment;
using Step = SweepTuneView::Control;

QWidget* resultPage(SweepTunePageKit& kit) {
    auto* body = new QWidget;
    auto* col = new QVBoxLayout(body);
    col->setSpacing(4);
    auto* heading = kit.text("", 17, false, true);
    heading->setObjectName("resultHeading");
    col->addWidget(heading);
    auto* lead = kit.text("", 13, true);
    lead->setObjectName("resultLead");
    col->addWidget(lead);
    auto* fixes = new QWidget;
    auto* fixesCol = new QVBoxLayout(fixes);
    fixesCol->setContentsMargins(0, 8, 0, 0);
    // Shared so that the redraw lambda, which copies the pointer, keeps the list alive after this
    // function returns.
    auto list = std::make_shared<SweepTuneFixList>(kit, fixesCol, false);
    col->addWidget(fixes);
    // Before a choice: the fixes that could still be one, and the advice on them.
    auto* merge = mergeBox(kit);
    col->addWidget(merge);
    auto* advice = new AdviceNotes;
    advice->setObjectName("resultAdvice");
    col->addWidget(advice);
    auto* choices = new QWidget;
    auto* choicesCol = new QVBoxLayout(choices);
    choicesCol->setContentsMargins(0, 16, 0, 0);
    choicesCol->addWidget(kit.text("Nothing changes your sound until you choose below.", 11, true));
    // Its label names the output, so the redraw writes it.
    auto* use = new ActionButton(ActionButton::Kind::main, QString(), 32);
    use->setObjectName("useAsCorrection");
    auto* saveOnly = new ActionButton(ActionButton::Kind::control, say("Save as preset only"), 32);
    saveOnly->setObjectName("saveOnly");
    // Both choices as wide as the column.
    for (auto* choice : {use, saveOnly}) choice->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    choicesCol->addWidget(use);
    choicesCol->addWidget(saveOnly);
    col->addWidget(choices);
    // A button of its own outside `choices`, because it shows just when that group is hidden.
    auto* useSaved = new ActionButton(ActionButton::Kind::main, QString(), 32);
    useSaved->setObjectName("useSaved");
    useSaved->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    col->addWidget(useSaved);
    auto* message = kit.text("", 11, true);
    message->setObjectName("resultMessage");
    col->addWidget(message);
    use->onActivate = [&kit] { kit.run(kit.flow.useAsCorrection()); };
    saveOnly->onActivate = [&kit] { kit.run(kit.flow.saveOnly()); };
    useSaved->onActivate = [&kit] { kit.run(kit.flow.useSaved()); };
    // Worked out when asked for, not now. isVisible is also false when a parent is hidden, so
    // hiding `choices` is enough to move the default from `use` to `useSaved`.
    kit.setDefault(SweepTunePage::result, [use, useSaved]() -> ui::Control* { return use->isVisible() ? use : useSaved; });
    auto* again = kit.link("Sweep again", "sweepAgain");
    again->onActivate = [&kit] { kit.run(kit.flow.sweepAgain()); };
    auto* close = kit.button("Close", false, "close");
    close->onActivate = [&kit] { kit.dismiss(); };
    // Copies the widget pointers and the shared list, but refers to the kit, which outlives them.
    kit.onUpdate([=, &kit] {
        const auto outcome = kit.flow.outcome();
        const auto& s = kit.session.state();
        // No state and no draft both count as zero fixes.
        const std::int64_t count = s && s->draft ? static_cast<std::int64_t>(s->draft->bells.size()) : 0;
        // Empty unless the use request is in flight, and empty means not busy. `use` and
        // `useSaved` both follow this one step, so either shows the progress, whichever is
        // visible.
        const QString saving = kit.working(Step::use, "Saving…");
        ControlEnvironment::setBusy(use, saving.isEmpty() ? std::nullopt : std::optional(saving));
        ControlEnvironment::setBusy(useSaved, saving.isEmpty() ? std::nullopt : std::optional(saving));
        const QString savingOnly = kit.working(Step::save, "Saving…");
        ControlEnvironment::setBusy(saveOnly, savingOnly.isEmpty() ? std::nullopt : std::optional(savingOnly));
        // Without an argument, working() covers every request: while a save runs, all four are
        // disabled, though only the save button shows the busy text.
        use->setEnabled(!kit.session.working());
        saveOnly->setEnabled(!kit.session.working());
        useSaved->setEnabled(!kit.session.working());
        again->setEnabled(!kit.session.working());
        // Nothing chosen yet. The list is filled only in this branch, as the other two hide it.
        if (!outcome) {
            heading->setText(qs(SweepTuneCopy::fixes(count)));
            lead->setVisible(false);
            list->fill();
            // With zero fixes the whole group goes, and the 8 pixels above it go too.
            fixes->setVisible(count > 0);
            advice->show(kit.session.notes());
            choices->setVisible(true);
            use->setText(qs(SweepTuneCopy::useAsCorrection(kit.flow.outputName())));
            useSaved->setVisible(false);
        } else if (*outcome == SweepTuneFlow::Outcome::saved) {
            heading->setText(qs(SweepTuneCopy::savedTitle(kit.flow.savedName().value_or(""))));
            lead->setText(say(SweepTuneView::Result::savedNote()));
            lead->setVisible(true);
            fixes->setVisible(false);
            choices->setVisible(false);
            // Offered only if a preset was really saved and the session does not report that an
            // update is needed.
            useSaved->setVisible(!kit.session.needsUpdate() && kit.session.saved().has_value());
            // Names the output the source reports at this redraw: its own name, or "This output"
            // if it has none. With no output, or no way to ask, the flow's name for it stands in.
            auto out = kit.source.output ? kit.source.output() : std::nullopt;
            const std::string name = out ? (out->name ? *out->name : std::string("This output")) : kit.flow.outputName();
            useSaved->setText(qs(SweepTuneCopy::useAsCorrection(name)));
        } else {
            // Any outcome other than saved ends here, with no choice left to offer.
            heading->setText(say("Now your correction"));
            lead->setText(qs(SweepTuneCopy::usedLine(kit.flow.savedName().value_or(""), kit.flow.outputName())));
            lead->setVisible(true);
            fixes->setVisible(false);
            choices->setVisible(false);
            useSaved->setVisible(false);
        }
        // Comes after the branches and for both outcomes. Updates run in the order added and
        // mergeBox was called before this one was added, so hiding the box here has the last word
        // over an update it may have added. Before a choice, this page leaves the box's visibility
        // alone.
        if (outcome) {
            merge->setVisible(false);
            advice->show({});
        }
        const auto said = kit.flow.message();
        message->setVisible(said.has_value());
        message->setText(qs(said.value_or("")));
    });
    return kit.page(body, kit.foot({again, close}, 1));
}

}  // namespace korvel::app::sweep_tune
