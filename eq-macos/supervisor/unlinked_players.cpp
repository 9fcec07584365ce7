/*
 * Asks the server which processes it reports as unlinked and turns them into one sentence for the
 * user. Each process gets a printable name, repeated names merge, and the joined names go before a
 * reason and a restart command. A server without the property, a failed read, a value of another
 * type and an empty list all give no sentence.
 */
#include "eq-macos/supervisor/unlinked_players.h"

#include <algorithm>
#include <vector>

#include "eq-macos/apps/identity.h"

namespace korvel::engine {

namespace {

constexpr std::size_t kMostNamed = 3;

// A process that can't be identified still counts; several of them merge into one "a player" in
// the caller.
std::string player_name(audio::Server& server, audio::ObjectId process) {
    if (const auto ident = apps::identify(server, process); ident && !ident->name.empty()) return apps::printable(ident->name);
    return "a player";
}

}  // namespace

std::optional<std::string> unlinked_sentence(audio::Server& server) {
    const audio::Address unlinked{audio::Selector::unlinked_processes};
    if (!server.has(audio::system_object, unlinked)) return std::nullopt;
    audio::Value value;
    if (server.get(audio::system_object, unlinked, value) != audio::status::ok) return std::nullopt;
    const auto* processes = std::get_if<std::vector<audio::ObjectId>>(&value);
    if (!processes || processes->empty()) return std::nullopt;
    std::vector<std::string> names;
    for (audio::ObjectId process : *processes) {
        std::string name = player_name(server, process);
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    }
    std::string who;
    // Two names give "A and B", three give "A, B and C". With five, the last separator in the loop
    // stays a comma, because the count brings its own " and ": "A, B, C and 2 more".
    for (std::size_t i = 0; i < names.size() && i < kMostNamed; ++i)
        who += (i == 0 ? "" : i + 1 == std::min(names.size(), kMostNamed) && names.size() <= kMostNamed ? " and " : ", ") +
               names[i];
    if (names.size() > kMostNamed) who += " and " + std::to_string(names.size() - kMostNamed) + " more";
    const bool one = names.size() == 1;
    // A failed read or a value of another type counts as no restart, so the sentence then claims
    // none.
    audio::Value exits;
    const bool restarted = server.get(audio::system_object, audio::Address{audio::Selector::session_manager_exits}, exits) ==
                               audio::status::ok &&
                           std::holds_alternative<std::uint32_t>(exits) && std::get<std::uint32_t>(exits) > 0;
    const std::string them = one ? "it" : "them";
    const std::string why = restarted ? "PipeWire's session manager restarted and has connected no player to an output since"
                                      : "PipeWire's session manager connects " + them + " to no output";
    return who + " can't be heard: " + why + ". Restart PipeWire to hear " + them + " (systemctl --user restart pipewire).";
}

}  // namespace korvel::engine
