#pragma once
// The user presets' automatic preamps that a store loaded as its file held them without
// a matching hash (`Store::take_stored_preamps`), resolved once the daemon listens: taken
// from the store under its lock, resolved with no lock held, and put back under it into
// each preset still as it was taken. A preset changed meanwhile was resolved by its
// change; a store resolved whole meanwhile takes nothing.

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "zov/presets/named_preset.h"
#include "zov/store/store.h"
#include "zov/store/preset_list.h"

namespace zov {

class StoredPreamps {
public:
    // Nothing when `store` is not `preamps_as_stored`. The presets are shared, not
    // copied. Under the store lock.
    static std::optional<StoredPreamps> of(const Store& store);

    // The automatic preamp of every preset taken unresolved, on a few threads; how many
    // were resolved. No lock held.
    std::size_t resolve();

    // Sets the resolved preamps in `store`, which the caller holds under the store lock,
    // and ends its `preamps_as_stored` when it is still the one taken; the next save
    // writes the text of each preset taken anew, with its hash, and keeps the texts of
    // the others. True when a preamp changed.
    bool settle(Store& store) const;

private:
    StoredPreamps() = default;

    std::shared_ptr<const Store::AsStored> mark_;  // the store's `preamps_as_stored` when taken
    bool matched_ = false;
    double rate_hz_ = 0.0;
    PresetList presets_;
    std::vector<std::optional<double>> resolved_;  // per preset taken; none without an automatic preamp
};

}  // namespace zov
