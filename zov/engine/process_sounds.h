#pragma once
// Whether a process plays sound now, asked of the audio server the engine plays
// through: the now-playing service's test of the players it hears about.

#include <memory>

#include "platform/audio/server.h"
#include "zov/now_playing/formats.h"

namespace zov {

// The test on `server`: false for every process once the server is gone, so that the
// service never keeps the server alive past the engine.
now_playing::OutputsAudio process_sounds(std::weak_ptr<korvel::audio::Server> server);

}  // namespace zov
