// New presets and the mode switch: a new preset from nothing or as a copy of the draft
// joins the list at once, becomes the selection and the draft, and reaches the daemon
// through the draft sync, whose save also selects it there. Switching the mode goes back
// to the kind's last preset, else its first, else a new one. Each first asks the leave
// question, so unsaved edits are never dropped silently.
#include "app/store/eq_store.h"

#include <QUuid>

#include "app/store/curves.h"
#include "eq-core/graphic.h"

namespace korvel::app {

namespace {

std::string newID() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString(); }

}  // namespace

Kind EQStore::kindOnScreen() const {
    const auto& shown = editedPreset();
    return shown ? shown->kind : Kind::parametric;
}

void EQStore::setMode(Kind kind) {
    if (kindOnScreen() == kind) return;
    leave([this, kind] {
        analytics->capture(events::modeSwitched(kind));
        const auto& last = lastSelected.peek();
        if (auto at = last.find(kind); at != last.end()) {
            // A last preset that is gone leaves the mode as it was.
            choose(at->second);
            return;
        }
        for (const Preset& p : presets.peek())
            if (p.kind == kind) {
                choose(p.id);
                return;
            }
        makePreset(kind);
    });
}

void EQStore::newPreset(std::optional<Kind> kind) {
    leave([this, kind] { makePreset(kind); });
}

void EQStore::duplicate(std::optional<std::string> name) {
    if (!draft.peek()) return;
    leave([this, name = std::move(name)] {
        const auto& d = draft.peek();
        if (!d) return;
        const Preset from = *d;
        Preset copy = from;
        copy.id = newID();
        copy.name = from.name + " Copy";
        copy.builtin = false;
        create(copy, AnalyticsPresetSource::duplicate, &from);
        if (name) edit(false, [&](Preset& p) { p.name = *name; });
    });
}

void EQStore::makePreset(std::optional<Kind> kind) {
    const Kind chosen = kind.value_or(kindOnScreen());
    std::int64_t own = 0;
    for (const Preset& p : presets.peek())
        if (!p.builtin && p.kind == chosen) ++own;
    Preset made;
    made.id = newID();
    // A count, not a search for a free name: after a deletion a number may come again.
    made.name = "My Preset " + std::to_string(own + 1);
    made.kind = chosen;
    made.autoPreamp = true;
    made.builtin = false;
    made.global = 0;
    if (chosen == Kind::graphic) {
        for (double hz : korvel::eq::graphic::kCentersHz) {
            Band band;
            band.type = static_cast<std::int64_t>(FilterType::peak);
            band.frequency = hz;
            band.gain = 0;
            band.bandwidth = Curves::graphicOctaves();
            made.bands.push_back(band);
        }
    }
    create(made, AnalyticsPresetSource::newPreset, nullptr);
}

void EQStore::showChosen(const Preset& chosen) {
    if (!playingPreset(presets.peek(), chosen.id))
        presets.modify([&](std::vector<Preset>& list) { list.push_back(chosen); });
    overlay.set(std::nullopt);
    selectedID.set(chosen.id);
    lastSelected.modify([&](std::map<Kind, std::string>& last) { last[chosen.kind] = chosen.id; });
    draft.set(chosen);
    userChoices.set(userChoices.peek() + 1);
    startSession();
    selectedBand.set(std::nullopt);
}

void EQStore::create(const Preset& preset, AnalyticsPresetSource source, const Preset* from) {
    analytics->capture(events::presetCreated(preset, source, from));
    willSwitch(preset);
    showChosen(preset);
    // The draft sync's save stores the preset and, as `willSwitch` asked, selects it.
    dirty.set(true);
    sync();
}

}  // namespace korvel::app
