/*
 * Checks a now-playing state against the queue: a play record that matches it yields the song and
 * returns at once, and otherwise the view only says whether the queue is handing over its current
 * song.
 */
#include "zov/playback/queue/shown.h"

#include "zov/playback/queue/matching.h"

namespace zov::queue {

identity::QueueView shown(const Queue& q, const now_playing::State& state) {
    identity::QueueView view;
    if (q.play && q.play->uid && plays(q.play->item, state)) {
        identity::Song song{std::string(name(q.play->item.service)), q.play->item.id, std::nullopt, std::nullopt};
        for (const Entry& entry : q.items) {
            if (entry.uid != *q.play->uid || !entry.from) continue;
            song.origin_kind = std::string(name(entry.from->kind));
            song.origin_id = entry.from->id;
            break;
        }
        view.song = std::move(song);
        return view;
    }
    const Entry* cur = q.current();
    // A paused queue still counts as handing while feed.since is set.
    view.handing = cur != nullptr && (!q.paused || q.feed.since) && shows(cur->item.service, state);
    return view;
}

}  // namespace zov::queue
