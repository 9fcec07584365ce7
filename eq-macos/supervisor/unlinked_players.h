#pragma once
// Players the audio server's session manager leaves linked to nothing, and the sentence
// that says so and what to do: after a restart of the session manager, some (Debian's
// WirePlumber 0.4) link no new stream until the server itself restarts, and every player
// started since plays into nothing. Control threads only.

#include <optional>
#include <string>

#include "platform/audio/server.h"

namespace korvel::engine {

// "<players> can't be heard: ..." while some player has stayed linked to nothing; none
// while every one is linked, or where the server tells no such thing.
std::optional<std::string> unlinked_sentence(audio::Server& server);

}  // namespace korvel::engine
