/*
 * Moves the panel between its pages and clears what a page leaves behind. `move` and `opened` both
 * record the motion first and then set `state`, whose handler ends a graph drag; a change of the
 * open card drops the graph's click. `soundWasOpen` links the two: `move` updates it and `opened`
 * picks the page from it.
 */
#include "app/ui/panel/panel_model.h"

#include "app/support/defaults.h"

namespace korvel::app {

PanelModel::PanelModel() {
    ui::ControlEnvironment::watchKeyPresses();
    state.onChange([this](const PanelState& was) {
        const PanelState now = state.peek();
        if (was == now || (was == PanelState::glance && now == PanelState::tweak)) return;
        if (endsGraphDrag) endsGraphDrag();
    });
    openPlugin.onChange([this](const std::optional<SoundCard>& was) {
        if (was != openPlugin.peek()) forgetClick();
    });
    escape = [this] {
        // An open help bubble takes the key first, so leaving the page then needs a second press.
        if (help->isOpen.peek()) {
            help->close();
            return true;
        }
        if (state.peek() == PanelState::glance) return false;
        move(PanelState::glance);
        return true;
    };
}

void PanelModel::setKeepOpen(bool keep) {
    if (keepOpen_.peek() == keep) return;
    keepOpen_.set(keep);
    keepOpenChanged();
}

ui::Motion PanelModel::motion() const {
    return reduceMotion() || fromKeyboard() ? ui::Motion::snap : ui::Motion::settle;
}

void PanelModel::forgetClick() {
    if (!points.peek().clicked) return;
    points.modify([](ui::GraphPoints& p) { p.clicked.reset(); });
}

void PanelModel::move(PanelState to) {
    if (to == PanelState::sound && openPlugin.peek()) openPlugin.set(std::nullopt);
    if (!(state.peek() == PanelState::glance && to == PanelState::tweak)) forgetClick();
    // Set before `state`, so that whatever reacts to the page change reads this change's motion.
    lastMotion_ = motion();
    if (state.peek() != to) state.set(to);
    bool sound = to == PanelState::sound;
    // The editing page counts as not sound: after sound, then editing, the next `opened` starts on
    // the first page.
    if (sound != soundWasOpen) {
        soundWasOpen = sound;
        if (defaults) defaults->set("panelSoundOpen", sound);
    }
}

void PanelModel::opened() {
    help->close();
    PanelState target = soundWasOpen ? PanelState::sound : PanelState::glance;
    lastMotion_ = ui::Motion::snap;
    if (state.peek() != target) state.set(target);
    if (openPlugin.peek()) openPlugin.set(std::nullopt);
    forgetClick();
}

}  // namespace korvel::app
