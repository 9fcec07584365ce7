/*
 * Copies the values of the presets, engine, windows and volume views into one PanelHeights, with
 * an empty or neutral value wherever a view is not live.
 */
#include "app/ui/panel/panel_heights.h"

#include "app/ui/panel/volume_row.h"

namespace korvel::app {

PanelHeights PanelHeights::of(const PanelSource& source) {
    PanelHeights h;
    const HeldView<PresetsView>& presets = source.presets;
    h.band = presets.live() ? presets->selectedBand() : std::nullopt;
    const auto draft = presets.live() ? presets->draft() : std::nullopt;
    // A missing draft counts as parametric, as does a draft of any kind but graphic.
    h.mode = draft && draft->kind == Kind::graphic ? Kind::graphic : Kind::parametric;
    h.preset = presets.live() ? presets->selectedID() : std::string();
    h.error = source.engine.live() ? source.engine->lastError() : std::nullopt;
    h.notice = source.engine.live() ? source.engine->notice() : std::nullopt;
    if (source.engine.live()) h.restart = source.engine->restartNeeded();
    h.mismatch = source.engine.live() ? source.engine->buildMismatch() : std::nullopt;
    h.blocked = source.engine.live() ? source.engine->daemonBlocked() : std::nullopt;
    h.headphones = source.windows.live() && source.windows->browsingHeadphones();
    // True only when a live volume view says its row is not shown; without a live view it is
    // false.
    h.volume = source.volume.live() && !source.volume->volumeRowShown();
    const auto volume = source.volume.live() ? source.volume->shownVolume() : std::nullopt;
    const auto status = source.engine.live() ? source.engine->status() : DeviceStatus{};
    if (auto shown = VolumeWords::of(volume, status.volumeRead)) {
        for (auto& words : VolumeWords::words(*shown, source)) h.volumeWords.push_back(std::move(words));
        // The help text goes after the other words, and only for a device volume that cannot be
        // set.
        if (*shown == VolumeShown::device && volume && volume->settable == false)
            h.volumeWords.push_back(VolumeWords::help(*volume));
    }
    return h;
}

}  // namespace korvel::app
