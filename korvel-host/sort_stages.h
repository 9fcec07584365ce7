#pragma once
// The fixed order in which plugin stages run: tone, loudness, then every other plugin
// in id order, then crossfeed, widener and convolver. Any thread.

#include <algorithm>
#include <string_view>
#include <utility>

namespace korvel_host {

// Where a plugin's stage sits in the chain; ids of equal rank run in byte order.
constexpr int stage_rank(std::string_view id) noexcept {
    if (id == "tone") return 0;
    if (id == "loudness") return 2;
    if (id == "crossfeed") return 4;
    if (id == "widener") return 6;
    if (id == "convolver") return 8;
    return 3;
}

// Sorts `items` in place into chain order; `id_of(item)` gives an item's plugin id.
// Stable, so items with one id keep their order.
template <class Range, class IdOf>
void sort_stages(Range& items, IdOf id_of) {
    std::stable_sort(std::begin(items), std::end(items), [&](const auto& a, const auto& b) {
        // Bound to references: an id returned by value lives through the comparison.
        const auto& ida = id_of(a);
        const auto& idb = id_of(b);
        const std::string_view ia(ida), ib(idb);
        return std::pair(stage_rank(ia), ia) < std::pair(stage_rank(ib), ib);
    });
}

}  // namespace korvel_host
