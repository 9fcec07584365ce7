#include "app/ui/panel/band_controls.h"

#include <algorithm>

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLocale>
#include <QVBoxLayout>

#include "app/client/app_message.h"
#include "app/support/format.h"
#include "app/ui/editor/selected_band_cells.h"
#include "app/ui/kit/controls/control_environment.h"
#include "app/ui/kit/controls/rows.h"
#include "app/ui/kit/layout/slide_layout.h"
#include "app/ui/kit/motion/motion.h"
#include "app/ui/kit/motion/reveal.h"
#include "app/ui/kit/scroll/panel_scroll.h"
#include "app/ui/kit/text/say.h"
#include "app/ui/panel/ink_text.h"
#include "app/ui/windowing/binding.h"

namespace korvel::app {

QString BandControls::chipText(double hertz) { return QString::fromStdString(Format::hz(hertz, true, QLocale())); }

QString BandControls::addHelp(std::size_t bands) {
    return say(bands >= maxBands ? "A preset holds up to 100 bands" : "Add a band");
}

BandControls::BandControls(const HeldView<GraphView>& source, Executor& main, QWidget* parent)
    : QWidget(parent), source_(source) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // 12 between the band row and what follows it, the row's mark room below it counted in
    // the gap (on a small screen the page has no point to spare).
    column->setSpacing(static_cast<int>(12 - ui::Theme::ControlStates::markReach));
    auto* row = new QHBoxLayout;
    row->setSpacing(0);  // the controls' mark room keeps them apart
    scroll_ = new ui::PanelScroll(Qt::Horizontal, true, std::nullopt, true, this);
    scroll_->setFixedHeight(static_cast<int>(ui::AddBandButton::side + 2 * ui::Theme::ControlStates::markReach));
    // The row scrolls sideways without a bar, whatever bars the desktop draws: one as high
    // as the row would lie over half of each chip.
    scroll_->keepOverlay();
    strip_ = new QWidget;
    // The chips keep their mark room around them: 8 apart.
    stripRow_ = new ui::SlideLayout(Qt::Horizontal, 0, strip_);
    scroll_->setContent(strip_);
    row->addWidget(scroll_, 1);
    add_ = new ui::AddBandButton(this);
    add_->setAccessibleName(say("Add band"));
    add_->onActivate = [this] {
        auto preset = source_->inView();
        if (preset && preset->bands.size() >= maxBands) return;
        source_->addBand(1000, 0);
    };
    row->addWidget(add_);
    column->addLayout(row);
    inspector_ = new ui::BandInspector(source_, this);
    column->addWidget(inspector_);
    hint_ = new InkText(say("Double-click the graph to add a band."), ui::Theme::TextSize::caption,
                        ui::Theme::inkSecondary, QFont::Normal, this);
    hint_->setAlignment(Qt::AlignCenter);
    column->addWidget(hint_);

    app::bind(*this, main, [this] {
        // During a drag on the graph, the bands as the drag began (the dragged one live).
        auto preset = source_->inView();
        auto order = source_->bandOrder();
        auto selected = source_->selectedBand();
        source_->graphColours();  // observed: the marks follow it
        rebuild(preset, order, selected);
        const std::size_t bands = preset ? preset->bands.size() : 0;
        add_->setEnabled(bands < maxBands);
        if (const QString help = addHelp(bands); add_->toolTip() != help) add_->setToolTip(help);
        // The inspector comes sliding down into place and fades out when it goes; the hint
        // for a preset without bands fades in once what it replaces has gone.
        ui::reveal(inspector_, inspector_->show(preset, selected));
        ui::reveal(hint_, bands == 0, ui::Transition::fadeThrough());
    });
}

QString BandControls::hint() const { return hint_->isHidden() ? QString() : hint_->text(); }

void BandControls::rebuild(const std::optional<Preset>& preset, const std::vector<int>& order,
                           std::optional<int> selected) {
    std::vector<int> shown;
    if (preset)
        for (int index : order)
            if (index >= 0 && static_cast<std::size_t>(index) < preset->bands.size()) shown.push_back(index);
    const bool one = source_->graphColours() == GraphView::GraphColours::one;
    // What the chips draw: each shown band's frequency and mute, the pick and the marks'
    // scheme. A drag's steps read the draft but change none of it (the chips show the
    // bands as the drag began): the row stays as it is.
    ChipsLook look{{}, selected, one};
    if (preset)
        for (int index : shown) {
            const Band& band = preset->bands[static_cast<std::size_t>(index)];
            look.bands.push_back({index, band.frequency, band.bypass});
        }
    if (look == chipsLook_) return;
    chipsLook_ = std::move(look);
    // A chip is its band's: kept while the band is there, whatever its frequency, so that
    // it slides to its new place when the order changes; new bands get new chips.
    std::vector<std::pair<int, ui::BandChip*>> chips;
    for (int index : shown) {
        const Band& band = preset->bands[static_cast<std::size_t>(index)];
        const QString text = chipText(band.frequency);
        const ui::Theme::Swatch mark = one ? ui::Theme::accentInk : ui::Theme::bandColor(band.frequency);
        auto kept = std::ranges::find(chips_, index, &std::pair<int, ui::BandChip*>::first);
        ui::BandChip* chip = nullptr;
        if (kept != chips_.end()) {
            chip = kept->second;
            chips_.erase(kept);
            chip->setLabel(text, mark);
        } else {
            chip = new ui::BandChip(text, mark, false, false, strip_);
            chip->onActivate = [this, index] {
                auto now = source_->selectedBand();
                source_->selectBand(now == index ? std::nullopt : std::optional(index));
            };
            stripRow_->insertWidget(-1, chip);
        }
        chips.emplace_back(index, chip);
    }
    for (auto& [index, chip] : chips_) delete chip;
    chips_ = std::move(chips);
    if (shown != shownOrder_) {
        std::vector<QWidget*> placed;
        for (auto& [index, chip] : chips_) placed.push_back(chip);
        stripRow_->reorder(placed, ui::underReduceMotion(ui::Motion::standard, ui::ControlEnvironment::reduceMotion()));
        shownOrder_ = shown;
    }
    for (auto& [index, chip] : chips_) {
        chip->setPicked(selected == index);
        const Band& band = preset->bands[static_cast<std::size_t>(index)];
        // A muted band's chip is drawn faint.
        if (band.bypass != (chip->graphicsEffect() != nullptr)) {
            QGraphicsOpacityEffect* faint = nullptr;
            if (band.bypass) {
                faint = new QGraphicsOpacityEffect(chip);
                faint->setOpacity(0.45);
            }
            chip->setGraphicsEffect(faint);
        }
    }
    strip_->adjustSize();
}

}  // namespace korvel::app
