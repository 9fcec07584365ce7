#pragma once
// Which plugins play where, and in what order: the chain order of stages, the gating
// by output kind, bypass and hold-out, and the actions a bypassed plugin may still
// carry out. Each touches only what it is given; none locks.

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvel-host/sort_stages.h"
#include "zov/store/store.h"

namespace zov {

// The plugins in chain order: stably by stage rank, equal ranks by id bytes (a prefix
// first). `id_of(handle)` gives a handle's plugin id. The given list is not changed.
template <class Handle, class IdOf>
std::vector<Handle> stages(const std::vector<Handle>& plugins, IdOf id_of) {
    std::vector<Handle> ordered = plugins;
    korvel_host::sort_stages(ordered, id_of);
    return ordered;
}

// Whether a plugin plays on an output of the store's recorded kind: "widener" not on
// headphones, "crossfeed" not on speakers, nothing gated without a kind; a bypassed
// plugin never plays.
bool plays_on(const Store& store, const std::optional<std::string>& output_uid, std::string_view plugin_id);

// The plugins that apply on the output, in their order: those `plays_on` allows whose
// id is not a key of `held_out` (the plugins left out until the user retries them).
template <class Handle, class IdOf, class HeldOut>
std::vector<Handle> ungated(std::vector<Handle> plugins, const Store& store, const std::optional<std::string>& output_uid,
                            const HeldOut& held_out, IdOf id_of) {
    std::erase_if(plugins, [&](const Handle& p) {
        std::string id(id_of(p));
        return !plays_on(store, output_uid, id) || held_out.count(id) != 0;
    });
    return plugins;
}

// The (plugin id, action) pairs that may be carried out: a bypassed plugin's actions
// are dropped, except the ones that save its own settings. Order is kept. Run with the
// store lock held; `id_of(pair)` and `saves_settings(pair)` look into one pair.
template <class Pair, class IdOf, class SavesSettings>
std::vector<Pair> taken(const Store& store, std::vector<Pair> pairs, IdOf id_of, SavesSettings saves_settings) {
    std::erase_if(pairs, [&](const Pair& pair) {
        return !saves_settings(pair) && store.hosting(id_of(pair), "bypass");
    });
    return pairs;
}

}  // namespace zov
