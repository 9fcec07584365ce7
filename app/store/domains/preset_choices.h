#pragma once
// `PresetChoices`: the user's choices of the preset that plays: another preset, the other
// mode, a new preset and a copy of the draft, each once the leave question lets unsaved
// edits go (see `EditingDomain::leave`). It changes the presets through their operations and
// is held by the views and domains that offer the choices. Main thread only.

#include <optional>
#include <string>

#include "app/store/store_shared.h"
#include "app/wire/preset.h"

namespace korvel::app {

class EditingDomain;
class PresetsDomain;

class PresetChoices {
public:
    PresetChoices(StoreShared& shared, PresetsDomain& presets, EditingDomain& editing)
        : shared_(shared), presets_(presets), editing_(editing) {}
    PresetChoices(const PresetChoices&) = delete;
    PresetChoices& operator=(const PresetChoices&) = delete;

    // The listed preset `id` plays (nothing for an id not listed).
    void selectPreset(const std::string& id);
    // The mode switches to the kind's last preset, else its first, else a new one; nothing
    // when the preset on screen is of that kind already.
    void setMode(Kind kind);
    // A new preset of `kind` (none: of the kind on screen).
    void newPreset(std::optional<Kind> kind = std::nullopt);
    // A copy of the draft, named `name` when one is given.
    void duplicate(std::optional<std::string> name = std::nullopt);

private:
    // The kind of the preset on screen: the dragged one's, else the draft's, else parametric.
    Kind kindOnScreen() const;

    StoreShared& shared_;
    PresetsDomain& presets_;
    EditingDomain& editing_;
};

}  // namespace korvel::app
