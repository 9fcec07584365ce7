#pragma once
// What the daemon tells a store, handed to it as its events and reads bring it: the preset
// list (a "presets" event, or as a read brings it), a state that plays a preset, and one
// that lays an auto preset over the selection.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/store/eq_store.h"
#include "app/store/domains/health_domain.h"
#include "app/store/domains/plugins_domain.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/state_merge.h"

namespace korvel::app::testing {

inline void daemonLists(EQStore& store, const std::vector<Preset>& list,
                        std::optional<std::int64_t> revision = std::nullopt) {
    store.stateMerge.follow("presets", json::encode(list), revision);
}

// The preset list as a read of the daemon brings it, with no revision and no draft kept.
inline void daemonReads(EQStore& store, const std::vector<Preset>& list) {
    store.stateMerge.showRead(store.stateMerge.listReader()->compared(list), std::nullopt, StateMerge::Unlisted::dropped, std::nullopt);
}

// A state of `revision` playing `selected`, merged as a read merges it.
inline EQState daemonState(std::string selected, std::optional<std::int64_t> revision) {
    EQState s;
    s.enabled = true;
    s.selected = std::move(selected);
    s.revision = revision;
    return s;
}

// A state of `revision` that lays `overlay` over the selection (none: takes it away) and
// leaves the rest as the store shows it, merged without following the selection.
inline void daemonLaysOver(EQStore& store, std::optional<ContextOverlay> overlay,
                           std::optional<std::int64_t> revision = std::nullopt) {
    EQState s;
    s.revision = revision;
    s.enabled = store.health.enabled().peek();
    s.selected = store.presets.selectedID().peek();
    // A state without an overlay says so only with the plugin settings beside it.
    if (!overlay) s.plugins = store.plugins.plugins().peek().value_or(Plugins{});
    s.overlay = std::move(overlay);
    store.stateMerge.apply(s, false);
}

}  // namespace korvel::app::testing
