/*
 * Builds the controls under the graph once and then switches between them by the kind of the
 * preset in view. Both the band chips and the faders exist from the start; the bound function at
 * the end of the constructor reveals one set and conceals the other. It also enables or disables
 * the whole group, while the buttons in the foot stay outside it.
 */
#include "app/ui/panel/tweak_part.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/client/app_message.h"
#include "app/ui/kit/controls/buttons.h"
#include "app/ui/kit/controls/hairline.h"
#include "app/ui/kit/controls/rows.h"
#include "app/ui/kit/motion/motion.h"
#include "app/ui/kit/motion/reveal.h"
#include "app/ui/kit/text/say.h"
#include "app/ui/panel/advice_line.h"
#include "app/ui/panel/band_controls.h"
#include "app/ui/panel/graphic_controls.h"
#include "app/ui/panel/ink_text.h"
#include "app/ui/windowing/binding.h"

namespace korvel::app {

TweakPart::TweakPart(const PanelSource& source, PanelModel& model, Executor& main, QWidget* parent)
    : QWidget(parent), graph_(source.graph), presets_(source.presets), windows_(source.windows) {
    // The page buttons' mark room counts in the gaps around them: 10 from the divider and
    // 16 from the page's bottom to the buttons themselves.
    const int reach = static_cast<int>(ui::Theme::ControlStates::markReach);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 0, 16, 16 - reach);
    column->setSpacing(12);
    // One parent for the bands, faders, line and advice, so a single setEnabled below covers them
    // all and leaves Done and the editor button usable.
    controls_ = new QWidget(this);
    auto* inner = new QVBoxLayout(controls_);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(12);
    bands_ = new BandControls(source.graph, main, controls_);
    inner->addWidget(bands_);
    faders_ = new GraphicControls(source.graph, main, controls_);
    inner->addWidget(faders_);
    line_ = new InkText(say("Double-click a fader to set it to 0."), ui::Theme::TextSize::small, ui::Theme::inkSecondary,
                        QFont::Normal, controls_);
    inner->addWidget(line_);
    advice_ = new AdviceLine(source, TipSurface{TipSurface::Kind::tweak, {}}, main, controls_);
    inner->addWidget(advice_);
    column->addWidget(controls_);

    auto* foot = new QVBoxLayout;
    foot->setSpacing(static_cast<int>(ui::Theme::Space::section) - reach);
    foot->addWidget(new ui::Hairline(Qt::Horizontal, this));
    auto* buttons = new QHBoxLayout;
    open_ = new ui::AccentRingButton(say("Open full editor"), 34, this);
    open_->setAccessibleName(say("Open full editor ↗"));
    open_->onActivate = [this] {
        // Asked at the click, as the view may have gone since the button was made.
        if (windows_.live()) windows_->openEditor();
    };
    done_ = new ui::ActionButton(ui::ActionButton::Kind::main, say("Done"), 34, false, this);
    // Holds `model` by reference, so the model must outlive this button.
    done_->onActivate = [&model] { model.move(PanelState::glance); };
    buttons->addWidget(open_);
    buttons->addStretch(1);
    buttons->addWidget(done_);
    foot->addLayout(buttons);
    column->addLayout(foot);

    app::bind(*this, main, [this] {
        // The kind of the preset in view (as a band drag on the graph began, while one runs);
        // the chips and the faders replace each other fading through.
        auto shown = graph_->inView();
        // No preset in view counts as not graphic, so the band chips are the ones revealed.
        const bool graphic = shown && shown->kind == Kind::graphic;
        const ui::Transition fade = ui::Transition::fadeThrough();
        // The two conditions are opposites and must stay so, or both sets or neither would show.
        ui::reveal(bands_, !graphic, fade);
        ui::reveal(faders_, graphic, fade);
        ui::reveal(line_, graphic, fade);
        // live() is tested before the view is used. Without a live view both flags are false and
        // the controls stay enabled.
        const bool pending = presets_.live() && presets_->switchesPending() > 0;
        const bool busy = presets_.live() && presets_->sessionBusy();
        controls_->setEnabled(!pending && !busy);
    });
}

// isHidden looks at the line's own hidden state, so the text is returned even while the page
// around it is not on screen.
QString TweakPart::tweakLine() const { return line_->isHidden() ? QString() : line_->text(); }

}  // namespace korvel::app
