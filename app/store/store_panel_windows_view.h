#pragma once
// `StorePanelWindowsView`: the store's side of `PanelWindowsView`, over the windows and the
// presets domains and the band solo, each read observed as the field's `get()` is. Main
// thread only.

#include <optional>
#include <string>

#include "app/store/sources/panel_source.h"

namespace korvel::app {

class BandSolo;
class HeadphonesDomain;
class PresetChoices;
class PresetsDomain;
class WindowsDomain;

class StorePanelWindowsView final : public PanelWindowsView {
public:
    StorePanelWindowsView(WindowsDomain& windows, PresetsDomain& presets, PresetChoices& choices, HeadphonesDomain& headphones,
                          BandSolo& solo)
        : windows_(windows), presets_(presets), choices_(choices), headphones_(headphones), solo_(solo) {}
    StorePanelWindowsView(const StorePanelWindowsView&) = delete;
    StorePanelWindowsView& operator=(const StorePanelWindowsView&) = delete;

    bool browsingHeadphones() override;
    bool hasDraft() override;
    // Observed: follows the selection and the auto preset playing.
    std::string playingPresetID() override;

    void setOpen(bool open) override;
    // Asks the leave question first.
    void selectPreset(const std::string& id) override;
    void openSettings(std::optional<SettingsTab> tab) override;
    void openManagePresets() override;
    void openEditor() override;
    void browseHeadphones(bool browsing) override;

private:
    WindowsDomain& windows_;
    PresetsDomain& presets_;
    PresetChoices& choices_;
    HeadphonesDomain& headphones_;
    BandSolo& solo_;
};

}  // namespace korvel::app
