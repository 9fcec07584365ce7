#pragma once
// Small routines the local interface's routes, the plugin dispatch and the identity
// lookups share around the store. Each touches only what it is given; none locks.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "korvel-host/sort_stages.h"
#include "zov/store.h"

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

// A bounded memory of lookups: a known key's result is replaced; a new key empties a
// memory of 1000 entries or more before it goes in.
inline constexpr std::size_t kMemoryEntries = 1000;
template <class Map, class Key, class Result>
void remember(Map& memory, Key&& key, Result&& result) {
    auto it = memory.find(key);
    if (it != memory.end()) {
        it->second = std::forward<Result>(result);
        return;
    }
    if (memory.size() >= kMemoryEntries) memory.clear();
    memory.emplace(std::forward<Key>(key), std::forward<Result>(result));
}

// The value of a hexadecimal digit, or -1.
int hex_digit(char c);

// Percent-decodes a path part ("+" stays "+"); none for a broken escape or bytes that
// are not UTF-8.
std::optional<std::string> unescape(std::string_view text);

// Shallow merge of a plugin's settings: a null member of the patch removes the key,
// any other value replaces the stored one whole. Both must be objects.
void merge_patch(json::Value& settings, json::Value patch);

// The store as a caller sees it: phones never see the application's unsaved draft.
class SeenStore {
public:
    SeenStore(const Store& store, bool from_phone);
    const Store& operator*() const { return copy_ ? *copy_ : *store_; }
    const Store* operator->() const { return &**this; }
    // True when the view is the store itself, not a copy.
    bool is_store() const { return !copy_; }

private:
    const Store* store_;
    std::optional<Store> copy_;
};

// The new name of POST /remote/phones/<id>: {"name": "..."} or ["..."]. Throws
// json::Error with the reader's sentence.
std::string read_rename_body(std::string_view bytes);

}  // namespace zov
