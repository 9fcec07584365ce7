#pragma once
// The store write transaction. A change receives the next store (a deep copy of the
// daemon's whose revision already counts one up) and returns a reply value or a
// refusal; `Daemon::update` saves the copy to "zov.json", swaps it in, and only then
// makes the rest of the daemon follow: the reply's revision, the chain, and the
// "state" (then "presets", then "sync") frames in revision order. A refusal or a failed
// save leaves the store, the file, the revision and the event streams as they were.
// While the copy is saved, readers of the store see the committed one; no other write
// begins until this one is swapped in, so saves keep the order of revisions.

#include <functional>
#include <optional>
#include <string>

#include "zov/services/daemon.h"

namespace zov {

// The synced target a sync write wrote: its token takes the write's operation even when
// its value did not change, so the write always counts as stamped.
struct OwnTarget {
    std::string kind;
    std::string key;
    std::string operation;
};

struct Change {
    // Writes only the next store; may read the daemon's other state.
    std::function<Routed(Store& next)> apply;
    // Whether the committed preset list goes out as a "presets" frame.
    bool announces_presets = false;
    // Work done once the change is committed, with the store lock still held.
    std::function<void()> after_commit;
    // Set by sync writes only.
    std::optional<OwnTarget> own_target = std::nullopt;
    // Whether the plugins hear the selection once the write is out; writes of one
    // plugin's own settings leave the others alone.
    bool tells_selection = true;
};

// Every plugin but "per-device" and the bypassed ones hears the selected preset and the
// current output. Takes the store lock; called with none of the daemon's locks held.
void tell_selection(Daemon& daemon);

// The sentence of a failed save: "save PATH: REASON".
std::string save_failure(const std::filesystem::path& path, const std::string& reason);

}  // namespace zov
