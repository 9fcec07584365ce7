#pragma once
// Deleting a user preset from a copy of the store, together with every reference that
// names it: output corrections, per-track, per-album and per-artist assignments,
// per-device presets and the selection. The daemon's DELETE /presets/<id> runs this on
// its next store inside one write.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zov/store/store.h"

namespace zov {

// 409 when the store moved on since the revision the caller showed its user.
inline constexpr std::string_view kStoreChangedSince = "the store changed since: review the outputs again";

struct PresetDeletion {
    // False when no preset had the id and only references to it were taken off.
    bool found = false;
    // Plugins whose stored settings lost an entry, each once, in the order noted
    // ("context-eq" before "per-device").
    std::vector<std::string> changed_plugins;
};

// Removes the preset `id` and what names it from `next`, a copy of the store. Refuses
// a built-in id (409) and an id that neither a preset nor any reference has (404);
// `next` is then to be dropped. Only strings equal to the id byte for byte count as
// naming it. A deleted selection moves to the first of: a user preset of the same
// kind, a built-in of that kind, the first built-in, the first user preset.
std::variant<PresetDeletion, StatusText> delete_preset_from(Store& next, std::string_view id);

// The 404 sentence of a deletion that found no preset but took references off.
std::string references_taken_off(std::string_view id);

// Whether a deletion with this precondition may go on against the store's revision.
inline bool revision_expected(std::optional<std::uint64_t> expected, std::uint64_t revision) {
    return !expected || *expected == revision;
}

}  // namespace zov
