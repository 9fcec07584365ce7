#include "app/ui/panel/panel_model.h"

#include "app/support/defaults.h"

namespace korvel::app {

PanelModel::PanelModel() {
    ui::ControlEnvironment::watchKeyPresses();
    escape = [this] {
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

void PanelModel::move(PanelState to) {
    if (to == PanelState::sound && openPlugin.peek()) openPlugin.set(std::nullopt);
    lastMotion_ = motion();
    if (state.peek() != to) state.set(to);
    bool sound = to == PanelState::sound;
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
}

}  // namespace korvel::app
