/*
 * Asks the audio server who holds a device and words the answer for the user. `held_sentence`
 * drives the rest: it reads the pid first and looks up names only when another process holds the
 * device. Failed reads turn into fallback values, not errors.
 */
#include "eq-macos/supervisor/output_holder.h"

#include "eq-macos/apps/identity.h"

namespace korvel::engine {

namespace {

// An unreadable property, a value of another type and an empty string all give nullopt, so one
// fallback covers them.
std::optional<std::string> text_of(audio::Server& server, audio::ObjectId object, audio::Selector selector) {
    audio::Value value;
    if (server.get(object, audio::Address{selector}, value) != audio::status::ok) return std::nullopt;
    const auto* text = std::get_if<std::string>(&value);
    if (!text || text->empty()) return std::nullopt;
    return *text;
}

}  // namespace

std::int32_t holder_pid(audio::Server& server, audio::ObjectId device) {
    const audio::Address hog{audio::Selector::hog_mode};
    if (!server.has(device, hog)) return -1;
    audio::Value value;
    if (server.get(device, hog, value) != audio::status::ok) return -1;
    const auto* pid = std::get_if<std::int32_t>(&value);
    return pid ? *pid : -1;
}

std::string holder_name(audio::Server& server, std::int32_t pid) {
    audio::Value process;
    const audio::Value asked{pid};
    // The pid goes in through `asked`. An ok status can still carry `no_object`, which must not
    // reach `identify`.
    if (server.get(audio::system_object, audio::Address{audio::Selector::translate_pid_to_process}, process, &asked) ==
            audio::status::ok &&
        std::holds_alternative<std::uint32_t>(process) && std::get<std::uint32_t>(process) != audio::no_object)
        if (const auto ident = apps::identify(server, std::get<std::uint32_t>(process)); ident && !ident->name.empty())
            return apps::printable(ident->name);
    return "a program";
}

std::optional<std::string> held_sentence(audio::Server& server, audio::ObjectId device) {
    const std::int32_t pid = holder_pid(server, device);
    if (pid == -1 || pid == server.own_pid()) return std::nullopt;
    const std::string output = text_of(server, device, audio::Selector::name).value_or("the output");
    // A name that can't be read compares unequal, so the hog mode wording is used.
    const bool pipewire = text_of(server, audio::system_object, audio::Selector::name) == "PipeWire";
    // On PipeWire in its own words: the stream plays on the sink alone.
    const std::string how = pipewire ? ": its stream plays there alone (node.exclusive, or an encoded format passed through)"
                                     : " (hog mode)";
    // Pid 812 named Player on output DAC gives "Player (pid 812) holds DAC for itself (hog mode),
    // so ...".
    return holder_name(server, pid) + " (pid " + std::to_string(pid) + ") holds " + apps::printable(output) +
           " for itself" + how + ", so korvel's sound steps aside until it lets the output go.";
}

}  // namespace korvel::engine
