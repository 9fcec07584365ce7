/*
 * Changes a copy of the store and moves it into place only after the file is saved, holding the
 * store lock from the copy through the swap.
 */
#include "zov/services/quiet_write.h"

#include "zov/services/write_transaction.h"

namespace zov {

std::optional<StatusText> quiet_write(Daemon& daemon, const std::function<void(Store& next)>& change) {
    auto held = daemon.store.lock();
    Store next = *held;
    next.revision = held->revision + 1;
    change(next);
    const bool stamped = next.stamp_sync(*held);
    if (auto error = next.save(daemon.state_file)) {
        if (*error == kStoreFullText) return StatusText{413, *error};
        return StatusText{500, save_failure(daemon.state_file, *error)};
    }
    *held = std::move(next);
    const std::uint64_t revision = held->revision;
    reply_revision(revision);
    if (!stamped) return std::nullopt;
    korvel::json::Value sync = daemon.sync_snapshot(*held);
    // The turn is drawn under the store lock, so turns follow revisions; the wait comes after its
    // release, so other writes can go on.
    Turn turn(daemon.turns, daemon.turns.draw());
    held.release();
    turn.wait();
    daemon.hub.send(event_frame("sync", revision, std::move(sync)));
    return std::nullopt;
}

}  // namespace zov
