/*
 * Sets up playback and runs its two background loops, one feeding the queue to the player and one
 * saving it. The nudges on their channels are mere wake-ups: those waiting are drained and
 * answered by one pass. The threads and the cleanup hold the daemon by reference, so it must
 * outlive them.
 */
#include "zov/playback/section.h"
#include "zov/services/daemon.h"
#include "zov/support/log.h"
#include "zov/support/threads.h"

namespace zov::playback {

void build(Daemon& daemon) {
    daemon.playback.player = std::make_unique<streaming::Player>(streaming::timeout(), streaming::random_first_seq());
    {
        // The store stays locked over load and assignment; the right side is evaluated first, so
        // the queue is locked only after loading.
        auto store_guard = daemon.store.lock();
        *daemon.playback.queue.lock() = load_and_keep(*store_guard, daemon.store.state_file, !daemon.store.store_refused);
    }
    // The queue's last save, before the engine stops.
    daemon.add_cleanup(Daemon::WayOut::play_queue, [&daemon] { daemon.playback.save_queue(); });
}

void start_workers(Daemon& daemon) {
    threads::spawn_critical("feed-queue", [&daemon] { daemon.playback.feed_queue(daemon.playback.feed_nudge); });
    threads::spawn_critical("save-queue", [&daemon] { daemon.playback.save_queues(daemon.playback.save_nudge); });
}

}  // namespace zov::playback

namespace zov {

void PlaybackService::feed_queue(Channel<Nudge>& nudges) {
    bool resting = false;
    for (;;) {
        // After a step that reports rest only a nudge wakes the loop; otherwise it runs again
        // within a second.
        if (resting) nudges.receive();
        else nudges.receive_for(std::chrono::seconds(1));
        if (nudges.closed()) return;
        nudges.drain();
        resting = feed_step();
    }
}

void PlaybackService::save_queues(Channel<Nudge>& nudges) {
    for (;;) {
        if (!nudges.receive()) return;
        // Drained before saving, so a nudge that arrives during the save or the sleep leads to
        // another save.
        nudges.drain();
        save_queue();
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

}  // namespace zov
