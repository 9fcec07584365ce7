#pragma once
// What the daemon tells a store, handed to it as its events and reads bring it: the preset
// list (a "presets" event) and a state that plays a preset.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/store/eq_store.h"

namespace korvel::app::testing {

inline void daemonLists(EQStore& store, const std::vector<Preset>& list,
                        std::optional<std::int64_t> revision = std::nullopt) {
    store.follow("presets", json::encode(list), revision);
}

// A state of `revision` playing `selected`, merged as a read merges it.
inline EQState daemonState(std::string selected, std::optional<std::int64_t> revision) {
    EQState s;
    s.enabled = true;
    s.selected = std::move(selected);
    s.revision = revision;
    return s;
}

}  // namespace korvel::app::testing
