#pragma once
// What the play queue says of a now-playing state, for the track's identity: the queued
// song it shows, or that the queue is handing its current song to the player.

#include "zov/now_playing/identity.h"
#include "zov/now_playing/state.h"
#include "zov/playback/queue/queue.h"

namespace zov::queue {

// With the queue's lock held.
identity::QueueView shown(const Queue& q, const now_playing::State& state);

}  // namespace zov::queue
