#pragma once
// The playback routes: the play queue and its history, what plays, the playback
// settings, and the application's player bridge with its reports.

#include "zov/http/router.h"
#include "zov/services/daemon.h"

namespace zov {

// 204, or 400 for a service other than "apple" and "tidal"; the application forgets
// the calling phone's sign-in to that service.
void delete_streaming_login(PlaybackService& playback, StreamCall call);

Routed get_playing(PlaybackService& playback, const Call& call);
Routed get_streaming_queue(PlaybackService& playback, const Call& call);
Routed get_streaming_history(PlaybackService& playback, const Call& call);
Routed get_streaming(PlaybackService& playback, const Call& call);
Routed post_streaming_settings(StoreService& store, PlaybackService& playback, Hub& hub, const Call& call);
Routed post_player_status(PlaybackService& playback, Hub& hub, const Call& call);
Routed post_player_result(PlaybackService& playback, const Call& call);
Routed post_player_state(PlaybackService& playback, const Call& call);
Routed post_player_music(PlaybackService& playback, const Call& call);
// GET /streaming/player: the application's player stream, on a "player-stream" thread.
void get_streaming_player(StoreService& store, PlaybackService& playback, Hub& hub, StreamCall call);
// The routes that wait on the player (a phone's sign-ins, search and browse, the queue
// and play): handed to a "player-request" thread.
void relay_to_player(PlaybackService& playback, StreamCall call);
// GET /streaming/artwork?url=...: a picture that a search or browse answer gave, fetched
// on an "artwork" thread (see streaming/pictures.h).
void get_streaming_artwork(PlaybackService& playback, StreamCall call);

}  // namespace zov
