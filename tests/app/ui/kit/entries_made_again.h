#pragma once
// How many of a pop-up run's entries lie in chunks it does not share with the run before
// it: what a change of a kept list made again.

#include <cstddef>
#include <set>

#include "app/ui/kit/popup/popup_entries.h"

namespace korvel::app::testing {

inline std::size_t entriesMadeAgain(const ui::PopUpEntries& before, const ui::PopUpEntries& after) {
    std::set<const void*> kept;
    for (const auto& chunk : before.chunks()) kept.insert(chunk.get());
    std::size_t made = 0;
    for (const auto& chunk : after.chunks())
        if (!kept.contains(chunk.get())) made += chunk->size();
    return made;
}

}  // namespace korvel::app::testing
