#pragma once
// The source format of what each process plays, as the audio server the engine plays
// through tells it (the format of the stream the process opened): the now-playing
// service's formats where no log tool names them.

#include <memory>

#include "platform/audio/server.h"
#include "zov/now_playing/now_playing.h"

namespace zov {

// Following `server`: on every change of a process's format (and once for the formats
// already known) the "source-formats" thread hands the changed ones to the sink. False,
// and nothing started, when the server does not tell formats. The thread lets go of the
// server between changes, so that it never keeps the server alive past the engine.
now_playing::FollowFormats source_formats(std::weak_ptr<korvel::audio::Server> server);

}  // namespace zov
