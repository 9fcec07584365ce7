#pragma once
// Which program holds an output for itself, and the sentence that says so. On PipeWire a
// program holds a sink by an exclusive stream (node.exclusive) or by playing an encoded
// format through it; elsewhere by hog mode. Control threads only.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/audio/server.h"

namespace korvel::engine {

// The pid of the process holding `device` for itself, -1 when none does or the server
// has no such hold to read.
std::int32_t holder_pid(audio::Server& server, audio::ObjectId device);

// The program with `pid` named as the apps list names it; "a program" when it cannot be told.
std::string holder_name(audio::Server& server, std::int32_t pid);

// "<program> holds <output> for itself ..." for a device another process holds; none
// while it is free (or held by this process).
std::optional<std::string> held_sentence(audio::Server& server, audio::ObjectId device);

}  // namespace korvel::engine
