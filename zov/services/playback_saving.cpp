// The playback service's share of "zov.json": the queue and history saved at most once
// a second, and the playback switches written and read back for the player's information.
#include <chrono>
#include <thread>

#include "zov/playback/section.h"
#include "zov/services/playback_service.h"
#include "zov/services/write_transaction.h"
#include "zov/support/log.h"

namespace zov {

namespace json = korvel::json;
using playback::wall_now;

void PlaybackService::save_queue() {
    json::Value saved_queue;
    json::Value saved_history;
    {
        // The queue is copied out as JSON in this block, so its lock is released before the store
        // lock is taken. Pruning comes first, so what it drops isn't saved.
        auto q = queue.lock();
        q->history.prune(wall_now() > 0 ? wall_now() : -queue::kHistoryDay);
        saved_queue = q->saved();
        saved_history = queue::write(q->history);
    }
    // Held from the comparison to the commit, so no other change to the store can slip in between
    // and be overwritten by `next`.
    auto store_guard = store_.lock();
    // A queue and history with nothing in them yet equal none stored: the state file is
    // not rewritten for them.
    static const json::Value fresh_queue = queue::Queue{}.saved();
    static const json::Value fresh_history = queue::write(queue::History{});
    const json::Value* was_queue = json::find(store_guard->streaming, "queue");
    const json::Value* was_history = json::find(store_guard->streaming, "history");
    if ((was_queue != nullptr ? *was_queue : fresh_queue) == saved_queue &&
        (was_history != nullptr ? *was_history : fresh_history) == saved_history)
        return;
    // The change is made on a copy that replaces the store only once the file is written. After a
    // failed save the store keeps the old queue, so the next call finds the difference again and
    // retries.
    Store next = *store_guard;
    next.revision = store_guard->revision + 1;
    json::Value& streaming = playback::streaming_object(next);
    streaming["queue"] = std::move(saved_queue);
    playback::put_sorted(streaming, "history", std::move(saved_history));
    // Stamped before the save, so that the file and the store in memory carry the same stamp.
    const bool stamped = next.stamp_sync(*store_guard);
    if (auto error = next.save(store_.state_file)) {
        log::plain("zov: saving the queue: " + save_failure(store_.state_file, *error));
        return;
    }
    *store_guard = std::move(next);
    // The guard is moved away here, so nothing after this may touch the store.
    if (stamped) store_.publish_sync(std::move(store_guard));
}

// Commits like `save_queue`, but a failed write is returned as a 500; nullopt means success. A
// switch that isn't given keeps its stored value.
std::optional<StatusText> PlaybackService::persist(std::optional<bool> protect_playing, std::optional<bool> autoplay) {
    auto store_guard = store_.lock();
    Store next = *store_guard;
    next.revision = store_guard->revision + 1;
    json::Value& streaming = playback::streaming_object(next);
    // Stored settings that are missing or not an object are replaced by an empty object, so the
    // writes below have keys to set.
    if (!streaming.contains("settings") || !streaming["settings"].is_object()) playback::put_sorted(streaming, "settings", json::Value::object());
    json::Value& settings = streaming["settings"];
    if (protect_playing) settings["protect_playing"] = *protect_playing;
    if (autoplay) settings["autoplay"] = *autoplay;
    json::sort_keys(settings);
    const bool stamped = next.stamp_sync(*store_guard);
    if (auto error = next.save(store_.state_file)) return StatusText{500, save_failure(store_.state_file, *error)};
    *store_guard = std::move(next);
    // Must come before the guard is moved into `publish_sync`, since it reads the revision through
    // it.
    reply_revision(store_guard->revision);
    if (stamped) store_.publish_sync(std::move(store_guard));
    return std::nullopt;
}

json::Value PlaybackService::streaming_info() {
    // The settings are copied out first, so the store lock isn't held while the player is asked.
    playback::Settings settings;
    {
        auto store_guard = store_.lock();
        settings = playback::settings_of(store_guard->streaming);
    }
    json::Value info = player->info();
    info["settings"] = json::Value{{"autoplay", settings.autoplay}, {"protect_playing", settings.protect_playing}};
    json::sort_keys(info);
    return info;
}

void PlaybackService::save_queues(Channel<Nudge>& nudges) {
    for (;;) {
        if (!nudges.receive()) return;
        // Drained before the save, not after: a nudge that comes during the save stays queued and
        // brings another one. With nudges at 0, 0.2 and 0.7 s, the first saves at once and the
        // other two share a save just after 1 s.
        nudges.drain();
        save_queue();
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

}  // namespace zov
