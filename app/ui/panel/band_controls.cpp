#include "app/ui/panel/band_controls.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLocale>
#include <QVBoxLayout>

#include "app/client/app_message.h"
#include "app/support/format.h"
#include "app/ui/editor/selected_band_cells.h"
#include "app/ui/kit/controls/rows.h"
#include "app/ui/kit/scroll/panel_scroll.h"
#include "app/ui/kit/text/say.h"
#include "app/ui/panel/ink_text.h"
#include "app/ui/windowing/binding.h"

namespace korvel::app {

QString BandControls::chipText(double hertz) { return QString::fromStdString(Format::hz(hertz, true, QLocale())); }

QString BandControls::addHelp(std::size_t bands) {
    return say(bands >= maxBands ? "A preset holds up to 100 bands" : "Add a band");
}

BandControls::BandControls(const GraphSource& source, Executor& main, QWidget* parent)
    : QWidget(parent), source_(source) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* row = new QHBoxLayout;
    row->setSpacing(0);  // the controls' mark room keeps them apart
    scroll_ = new ui::PanelScroll(Qt::Horizontal, true, std::nullopt, true, this);
    scroll_->setFixedHeight(static_cast<int>(ui::AddBandButton::side + 2 * ui::Theme::ControlStates::markReach));
    strip_ = new QWidget;
    stripRow_ = new QHBoxLayout(strip_);
    stripRow_->setContentsMargins(0, 0, 0, 0);
    stripRow_->setSpacing(0);  // the chips keep their mark room around them: 8 apart
    stripRow_->addStretch(1);
    scroll_->setContent(strip_);
    row->addWidget(scroll_, 1);
    add_ = new ui::AddBandButton(this);
    add_->setAccessibleName(say("Add band"));
    add_->onActivate = [this] {
        auto preset = source_.draft ? source_.draft() : std::nullopt;
        if (preset && preset->bands.size() >= maxBands) return;
        if (source_.addBand) source_.addBand(1000, 0);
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
        auto preset = source_.draft ? source_.draft() : std::nullopt;
        auto order = source_.bandOrder ? source_.bandOrder() : std::vector<int>{};
        auto selected = source_.selectedBand ? source_.selectedBand() : std::nullopt;
        if (source_.graphColours) source_.graphColours();  // observed: the marks follow it
        rebuild(preset, order, selected);
        const std::size_t bands = preset ? preset->bands.size() : 0;
        add_->setEnabled(bands < maxBands);
        add_->setToolTip(addHelp(bands));
        inspector_->setVisible(inspector_->show(preset, selected));
        hint_->setVisible(bands == 0);
    });
}

QString BandControls::hint() const { return hint_->isHidden() ? QString() : hint_->text(); }

void BandControls::rebuild(const std::optional<Preset>& preset, const std::vector<int>& order,
                           std::optional<int> selected) {
    std::vector<int> shown;
    if (preset)
        for (int index : order)
            if (index >= 0 && static_cast<std::size_t>(index) < preset->bands.size()) shown.push_back(index);
    const bool one = source_.graphColours && source_.graphColours() == GraphSource::GraphColours::one;
    // The chips are made again when the order or the bands change, else only re-picked.
    std::vector<QString> texts;
    for (int index : shown) texts.push_back(chipText(preset->bands[static_cast<std::size_t>(index)].frequency));
    bool same = shown == shownOrder_ && chips_.size() == shown.size();
    for (std::size_t i = 0; same && i < chips_.size(); ++i) same = chips_[i].second->accessibleName() == texts[i];
    if (!same) {
        for (auto& [index, chip] : chips_) delete chip;
        chips_.clear();
        for (std::size_t i = 0; i < shown.size(); ++i) {
            const int index = shown[i];
            const Band& band = preset->bands[static_cast<std::size_t>(index)];
            ui::Theme::Swatch mark = one ? ui::Theme::accentInk : ui::Theme::bandColor(band.frequency);
            auto* chip = new ui::BandChip(texts[i], mark, false, false, strip_);
            chip->setAccessibleName(texts[i]);
            chip->onActivate = [this, index] {
                if (!source_.selectBand) return;
                auto now = source_.selectedBand ? source_.selectedBand() : std::nullopt;
                source_.selectBand(now == index ? std::nullopt : std::optional(index));
            };
            stripRow_->insertWidget(static_cast<int>(i), chip);
            chips_.emplace_back(index, chip);
        }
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
