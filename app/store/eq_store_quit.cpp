// The store's small shared services: one plain sentence for a failure, and making a preset
// the shown selection.
#include "app/store/eq_store.h"

#include "app/client/http.h"
#include "app/client/zov_error.h"

namespace korvel::app {

std::string EQStore::plainFailure(const std::exception& error) {
    if (dynamic_cast<const TransportError*>(&error) || dynamic_cast<const ZovError*>(&error))
        return AppMessage::failure(error).text;
    return localized("korvel's sound engine couldn't do that. Try again.");
}

void EQStore::show(const Preset& preset, const std::optional<Preset>& from) {
    (void)from;  // what it replaces: the callers' to know
    unsolo();
    previousDraft.set(draft.peek());
    switchCount.set(switchCount.peek() + 1);
    overlay.set(std::nullopt);
    selectedID.set(preset.id);
    lastSelected.modify([&](std::map<Kind, std::string>& last) { last[preset.kind] = preset.id; });
    draft.set(preset);
    if (auto& session = editingDomain.session; session.peek())
        session.modify([&](std::optional<EditSession>& s) { s->plays = preset.id; });
    selectedBand.set(std::nullopt);
    lastEdit.set(std::chrono::steady_clock::time_point{});
    presetsDomain.selectAfterSaves = PresetsDomain::WaitingSelection{preset.id};
    if (presetsDomain.syncSelection) presetsDomain.syncSelection();
}

}  // namespace korvel::app
