#include "app/ui/panel/panel_heights.h"

#include "app/ui/panel/volume_row.h"

namespace korvel::app {

PanelHeights PanelHeights::of(const PanelSource& source) {
    PanelHeights h;
    const HeldView<PresetsView>& presets = source.presets;
    h.band = presets.live() ? presets->selectedBand() : std::nullopt;
    const auto draft = presets.live() ? presets->draft() : std::nullopt;
    h.mode = draft && draft->kind == Kind::graphic ? Kind::graphic : Kind::parametric;
    h.preset = presets.live() ? presets->selectedID() : std::string();
    h.error = source.lastError ? source.lastError() : std::nullopt;
    h.notice = source.notice ? source.notice() : std::nullopt;
    if (source.restartNeeded) h.restart = source.restartNeeded();
    h.mismatch = source.buildMismatch ? source.buildMismatch() : std::nullopt;
    h.blocked = source.daemonBlocked ? source.daemonBlocked() : std::nullopt;
    h.headphones = source.browsingHeadphones && source.browsingHeadphones();
    h.volume = source.volume.live() && !source.volume->volumeRowShown();
    const auto volume = source.volume.live() ? source.volume->shownVolume() : std::nullopt;
    const auto status = source.status ? source.status() : DeviceStatus{};
    if (auto shown = VolumeWords::of(volume, status.volumeRead)) {
        for (auto& words : VolumeWords::words(*shown, source)) h.volumeWords.push_back(std::move(words));
        if (*shown == VolumeShown::device && volume && volume->settable == false)
            h.volumeWords.push_back(VolumeWords::help(*volume));
    }
    return h;
}

}  // namespace korvel::app
