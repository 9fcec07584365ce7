/*
 * Hands each choice to `EditingDomain::leave` as an action to run once the question lets it. The
 * checks that make a choice pointless (an unlisted id, a kind already on screen, no draft) come
 * first, so no question is asked for nothing. `setMode` and `newPreset` look up their target
 * inside the action, as things then stand.
 */
#include "app/store/domains/preset_choices.h"

#include "app/store/domains/editing_domain.h"
#include "app/store/domains/presets_domain.h"
#include "app/usage/analytics.h"
#include "app/wire/preset_list.h"

namespace korvel::app {

// Each choice first asks the leave question, so unsaved edits are never dropped silently.

void PresetChoices::selectPreset(const std::string& id) {
    if (!playingPreset(presets_.presets().peek(), id)) return;
    editing_.leave([this, id] { presets_.choose(id); });
}

Kind PresetChoices::kindOnScreen() const {
    const auto& shown = editing_.editedPreset();
    return shown ? shown->kind : Kind::parametric;
}

void PresetChoices::setMode(Kind kind) {
    if (kindOnScreen() == kind) return;
    editing_.leave([this, kind] {
        shared_.usage().capture(events::modeSwitched(kind));
        const auto& last = presets_.lastSelected().peek();
        if (auto at = last.find(kind); at != last.end()) {
            // A last preset that is gone leaves the mode as it was.
            presets_.choose(at->second);
            return;
        }
        for (const Preset& p : presets_.presets().peek())
            if (p.kind == kind) {
                presets_.choose(p.id);
                return;
            }
        presets_.makePreset(kind);
    });
}

void PresetChoices::newPreset(std::optional<Kind> kind) {
    editing_.leave([this, kind] { presets_.makePreset(kind.value_or(kindOnScreen())); });
}

void PresetChoices::duplicate(std::optional<std::string> name) {
    if (!presets_.draft().peek()) return;
    editing_.leave([this, name = std::move(name)] {
        // The name is set only when the copy was made, so a refused copy does not rename the draft
        // it was to be taken from.
        if (presets_.duplicateDraft() && name) editing_.edit(false, [&](Preset& p) { p.name = *name; });
    });
}

}  // namespace korvel::app
