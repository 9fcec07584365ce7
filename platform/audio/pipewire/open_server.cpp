/*
 * Picks the audio server from two environment variables, trying PipeWire where they allow it and
 * falling back to the simulated world unless PipeWire was forced.
 */
#include "platform/audio/pipewire/open_server.h"

#include <cstdlib>
#include <stdexcept>

#include "platform/audio/pipewire/pipewire_server.h"
#include "platform/audio/world.h"

namespace korvel::audio {

OpenedServer open_audio_server() {
    const char* forced = std::getenv(audio_variable);
    // A variable set to nothing counts as unset.
    const std::string choice = forced ? forced : "";
    if (!choice.empty() && choice != "simulated" && choice != "pipewire")
        throw std::runtime_error(std::string(audio_variable) + " must be \"simulated\" or \"pipewire\", not \"" +
                                 choice + "\"");
    const bool world_named = std::getenv(world_variable) != nullptr;
    // A forced "pipewire" wins over a named world. With nothing forced and a world named, PipeWire
    // is not tried even when it runs.
    if (choice == "pipewire" || (choice.empty() && !world_named)) {
        std::string why;
        std::string waiting;
        if (auto server = PipeWireServer::connect(&why, &waiting)) {
            std::string priority = server->raise_event_thread();
            return {server, "PipeWire", waiting, std::move(priority)};
        }
        if (choice == "pipewire") throw std::runtime_error("cannot play through PipeWire: " + why);
    }
    return {open_world_server(), "the simulated world", {}, {}};
}

}  // namespace korvel::audio
