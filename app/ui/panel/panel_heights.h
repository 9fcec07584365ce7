#pragma once
// `PanelHeights`: the store values whose change may change the panel's height (the band
// picked, the preset and its kind, the messages and banners, the headphone list, whether
// the volume row and its words show). The panel glides to a new height when they change,
// and only then. Main thread only.

#include <optional>
#include <string>
#include <vector>

#include "app/client/app_message.h"
#include "app/store/sources/panel_source.h"
#include "app/wire/preset.h"

namespace korvel::app {

struct PanelHeights {
    std::optional<int> band;
    Kind mode = Kind::parametric;
    std::string preset;
    std::optional<AppMessage> error;
    std::optional<AppMessage> notice;
    std::vector<std::string> restart;
    std::optional<AppMessage> mismatch;
    std::optional<AppMessage> blocked;
    bool headphones = false;
    bool volume = false;  // the volume row is hidden
    std::vector<std::string> volumeWords;
    bool operator==(const PanelHeights&) const = default;

    // Read from the panel's source (the reads are observed).
    static PanelHeights of(const PanelSource& source);
};

}  // namespace korvel::app
