#pragma once
// A bounded memory of lookups, for caches that must never grow without end.

#include <cstddef>
#include <utility>

namespace zov {

// A known key's result is replaced; a new key empties a memory of 1000 entries or more
// before it goes in.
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

}  // namespace zov
