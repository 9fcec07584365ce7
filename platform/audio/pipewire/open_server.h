#pragma once
// Choosing the audio server the daemon plays through.
//
// `KORVEL_AUDIO` forces one: "simulated" or "pipewire". Without it, a world named by
// `KORVEL_AUDIO_WORLD` is played in the simulated server; otherwise the session's
// PipeWire server when one answers, else the simulated default world.

#include <memory>
#include <string>

#include "platform/audio/server.h"

namespace korvel::audio {

inline constexpr const char* audio_variable = "KORVEL_AUDIO";

struct OpenedServer {
    std::shared_ptr<Server> server;
    std::string world;  // "PipeWire" or "the simulated world", for the log
    std::string note;   // what the log says of it besides, when anything
    std::string priority;  // how its events are handled, for the log, when told
};

// Throws std::runtime_error with a sentence when the forced server cannot be opened,
// the variable holds something else, or the simulated world does not load.
OpenedServer open_audio_server();

}  // namespace korvel::audio
