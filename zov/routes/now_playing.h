#pragma once
// GET /now-playing, GET /now-playing/artwork and POST /media.

#include "zov/http/router.h"
#include "zov/services/engine_service.h"
#include "zov/services/now_playing_service.h"
#include "zov/services/playback_service.h"

namespace zov {

// What plays, with its identity (lookups are not asked for here), and "output_held", the
// status's sentence, while a program holds the output for itself.
Routed get_now_playing(NowPlayingService& now_playing, EngineService& engine, const Call& call);
// The playing track's artwork as an image, or 404 "no artwork".
void get_now_playing_artwork(NowPlayingService& now_playing, StreamCall call);
// {"command": "play" | "pause" | "toggle" | "next" | "previous"} to the player the phones
// follow: the one a streaming song plays in while the application follows it there (and
// it plays or is paused), else the one what plays names.
Routed post_media(NowPlayingService& now_playing, PlaybackService& playback, const Call& call);

}  // namespace zov
