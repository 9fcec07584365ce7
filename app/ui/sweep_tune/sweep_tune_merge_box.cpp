/*
 * Builds the box that offers to merge two overlapping fixes or keep them apart. The flow names the
 * pair and the session holds the merge on offer; the box shows itself only while there is a pair.
 * It moves between two states: first the fixes with a preview button, then, once the session's
 * merge is for this very pair, the merged result with a merge button. Its rows are rebuilt only
 * when the listed fixes change.
 */
#include "app/ui/sweep_tune/sweep_tune_pages.h"

#include <algorithm>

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

using ui::Readout;

QWidget* mergeBox(SweepTunePageKit& kit) {
    // Inside the window's note box; its own text line stays empty.
    auto* merge = new ui::NoteBox("", nullptr);
    merge->setObjectName("merge");
    // The box's own label is hidden so that it takes no room above the content.
    merge->label()->hide();
    auto* content = new QWidget;
    auto* mergeCol = new QVBoxLayout(content);
    mergeCol->setContentsMargins(0, 0, 0, 0);
    mergeCol->setSpacing(4);
    auto* mergeTitle = kit.text("These two fixes overlap", 12, false, true);
    mergeTitle->setObjectName("mergeTitle");
    auto* mergeFixes = new QVBoxLayout;
    mergeFixes->setContentsMargins(0, 0, 0, 0);
    mergeFixes->setSpacing(2);
    auto* mergeText = kit.text("", 12);
    mergeText->setObjectName("mergeText");
    auto* mergeCaveat = kit.text("It won't sound identical.", 12, true);
    mergeCaveat->setObjectName("mergeCaveat");
    auto* keep = kit.button("Keep both", false, "keepBoth");
    auto* preview = kit.button("Preview merge", false, "previewMerge");
    auto* accept = kit.button("Merge", false, "acceptMerge");
    auto* mergeRow = new QHBoxLayout;
    mergeRow->addWidget(keep);
    mergeRow->addWidget(preview);
    mergeRow->addWidget(accept);
    mergeRow->addStretch(1);
    mergeCol->addWidget(mergeTitle);
    mergeCol->addLayout(mergeFixes);
    mergeCol->addWidget(mergeText);
    mergeCol->addWidget(mergeCaveat);
    mergeCol->addLayout(mergeRow);
    // The pair is asked for at the press and not remembered from the last update. If it has gone
    // meanwhile, nothing is sent.
    preview->onActivate = [&kit] {
        if (auto pair = kit.flow.mergePair()) kit.run(kit.flow.previewMerge({pair->first, pair->second}));
    };
    accept->onActivate = [&kit] { kit.run(kit.flow.acceptMerge()); };
    // Keeping both is a plain call on the flow, not a task, so it does not go through kit.run.
    keep->onActivate = [&kit] {
        if (auto pair = kit.flow.mergePair()) kit.flow.keepBoth(*pair);
    };
    merge->layout()->addWidget(content);
    // The fixes the rows were last built from. It sits behind a shared pointer because the
    // callback's captures are const, and so that copies of the callback share one memory.
    auto mergeShown = std::make_shared<std::vector<SweepTuneBell>>();
    kit.onUpdate([=, &kit] {
        const auto& s = kit.session.state();
        const auto pair = kit.flow.mergePair();
        merge->setVisible(pair.has_value());
        if (pair) {
            // The ids are compared in order: for the pair 3 and 7 a merge of {3, 7} counts as
            // offered, one of {7, 3} or of other fixes does not. A merge left from another pair
            // therefore never shows here.
            const bool offered = s && s->merge && s->merge->bells == std::vector<std::int64_t>{pair->first, pair->second};
            // One row per fix of the pair still in the draft: its title, then its gain.
            std::vector<SweepTuneBell> listed;
            // A fix no longer in the draft is skipped, so there may be fewer than two rows.
            for (std::int64_t id : {pair->first, pair->second})
                if (s && s->draft)
                    if (auto it = std::ranges::find(s->draft->bells, id, &SweepTuneBell::id); it != s->draft->bells.end())
                        listed.push_back(*it);
            // Without this test each update would throw the rows away and build them again, though
            // nothing in them had changed.
            if (listed != *mergeShown) {
                *mergeShown = listed;
                // The old rows must go first, as the new ones are appended to the same layout.
                SweepTunePageKit::clear(mergeFixes);
                for (const SweepTuneBell& bell : listed) {
                    auto* fixRow = new QHBoxLayout;
                    auto* title = kit.text(SweepTuneCopy::fixTitle(bell), 12);
                    title->setObjectName(qs("mergeFix-" + std::to_string(bell.id)));
                    fixRow->addWidget(title, 1);
                    std::vector<QString> widest;
                    for (const auto& w : SweepTuneCopy::widestGain()) widest.push_back(qs(w));
                    auto* gain = new Readout(qs(Format::db(bell.gain, true, QLocale())), widest);
                    gain->setObjectName(qs("mergeGain-" + std::to_string(bell.id)));
                    fixRow->addWidget(gain);
                    mergeFixes->addLayout(fixRow);
                }
            }
            mergeText->setVisible(offered);
            mergeCaveat->setVisible(offered);
            // `offered` already implies that the state and its merge exist, so both can be
            // dereferenced here.
            if (offered) mergeText->setText(qs(SweepTuneCopy::mergeInto(s->merge->into)));
            // Preview and Merge exclude each other, so a merge can be accepted only after its
            // result has been shown.
            preview->setVisible(!offered);
            accept->setVisible(offered);
            keep->setEnabled(!kit.session.working());
            preview->setEnabled(!kit.session.working());
            accept->setEnabled(!kit.session.working());
        }
    });
    return merge;
}

}  // namespace korvel::app::sweep_tune
