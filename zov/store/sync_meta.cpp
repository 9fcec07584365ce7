/*
 * Keeps the stamps that conditional sync writes are checked against. `boot` makes a fresh set at a
 * starting revision, `set_token` records later writes by target, and `token` falls back to the
 * starting revision for a target with no record.
 */
#include "zov/store/sync_meta.h"

#include <chrono>
#include <exception>

#include "zov/store/log.h"
#include "zov/support/random_hex.h"

namespace zov {

std::uint64_t first_revision() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // A negative count cast to unsigned would become a huge revision.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

SyncMeta SyncMeta::boot(std::uint64_t revision) {
    SyncMeta meta;
    try {
        meta.epoch = remote::random_hex(16);
    } catch (const std::exception& e) {
        log_line(log_stamp() + " zov: sync epoch: " + e.what() + "; no conditional writes");
    }
    meta.absence_revision = revision;
    return meta;
}

SyncMeta SyncMeta::boot_now() { return boot(first_revision()); }

SyncToken SyncMeta::token(const std::string& kind, const std::string& key) const {
    auto it = tokens.find(Target{kind, key});
    if (it == tokens.end()) return SyncToken{absence_revision, std::nullopt};
    return it->second;
}

void SyncMeta::set_token(const std::string& kind, const std::string& key, std::uint64_t revision,
                         std::optional<std::string> operation) {
    // Replaces the whole token, so passing no operation drops the id an earlier sync write left.
    tokens[Target{kind, key}] = SyncToken{revision, std::move(operation)};
}

}  // namespace zov
