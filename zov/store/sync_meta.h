#pragma once
// The sync stamps kept beside the store for one load: an epoch that changes at every
// load and one token per synced target that changed since. Never written to disk.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace zov {

// The last write of one synced target.
struct SyncToken {
    std::uint64_t revision = 0;            // store revision of that write
    std::optional<std::string> operation;  // sync write's operation id; none for ordinary writes

    friend bool operator==(const SyncToken&, const SyncToken&) = default;
};

struct SyncMeta {
    // A synced target: kind ("track", "album", "artist" or "setting") and key.
    using Target = std::pair<std::string, std::string>;

    // 32 lowercase hex characters; none when no random bytes could be had.
    std::optional<std::string> epoch;
    // The revision reported for a target without a token: the store's first revision.
    std::uint64_t absence_revision = 0;
    // Ordered by kind, then key, in byte order; never pruned while the daemon runs.
    std::map<Target, SyncToken> tokens;

    // Fresh stamps with a new epoch. When the entropy source fails it logs
    // "<stamp> zov: sync epoch: <error>; no conditional writes" and leaves the epoch absent.
    static SyncMeta boot(std::uint64_t revision);
    // `boot` with the current time in milliseconds since the Unix epoch.
    static SyncMeta boot_now();

    // The target's token, or the absence revision without an operation.
    SyncToken token(const std::string& kind, const std::string& key) const;
    void set_token(const std::string& kind, const std::string& key, std::uint64_t revision,
                   std::optional<std::string> operation);
};

// Milliseconds since the Unix epoch now; 0 when the clock stands before the epoch.
std::uint64_t first_revision();

}  // namespace zov
