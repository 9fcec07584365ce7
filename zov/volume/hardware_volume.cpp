/*
 * Carries the gain mover's requests to the audio server when no engine runs, and at start-up also
 * to the store being loaded. For the calls that change something, an empty result means success
 * and a text is the reason for failure. Neither class here ever yields a RaiseAck, and both refuse
 * to raise, so the level can be read, written, settled and muted but not raised under a protective
 * chain.
 */
#include "zov/volume/hardware_volume.h"

#include "eq-macos/volume/device_volume.h"
#include "zov/store/store.h"

namespace zov {

namespace {

constexpr const char* kNoStore = "no store";
constexpr const char* kNotAtStart = "not at start: nothing is raised";

}  // namespace

namespace gain_move {

std::optional<korvel::engine::Volume> CoreAudio::read(const std::string& uid) {
    return korvel::engine::volume_of(server_, uid);
}

std::optional<std::string> CoreAudio::write(const std::string& uid, double db) {
    // The empty last argument leaves the mute as it is; mute() below leaves the level empty in the
    // same way.
    if (auto error = korvel::engine::set_volume_of(server_, uid, db, std::nullopt)) return error->text();
    return std::nullopt;
}

std::optional<std::string> CoreAudio::raise(const std::string&, const RaiseAck&, double) {
    return std::string("no engine: nothing is raised");
}

std::optional<double> CoreAudio::settle(const std::string& uid, std::chrono::nanoseconds wait, double before) {
    auto settled = korvel::engine::settled_on(server_, uid, wait, before);
    if (!settled) return std::nullopt;
    return settled->db;
}

std::optional<RaiseAck> CoreAudio::current(const std::string&) { return std::nullopt; }

// None tells the mover that no cut is playing, since there is no engine to hand a plan to.
std::optional<RaiseAck> CoreAudio::cut(const std::string&, double) { return std::nullopt; }

std::optional<std::string> CoreAudio::mute(const std::string& uid, bool on) {
    if (auto error = korvel::engine::set_volume_of(server_, uid, std::nullopt, on)) return error->text();
    return std::nullopt;
}

// Refuses even when asked to clear a record, so a caller can't take the raise as forgotten.
std::optional<std::string> CoreAudio::record(const std::string&, const std::optional<gain_move::Moved>&) {
    return std::string(kNoStore);
}

std::optional<std::string> CoreAudio::ineligible(const std::string&, const std::string&) {
    return std::string(kNoStore);
}

std::optional<std::string> Starting::raise(const std::string&, const RaiseAck&, double) {
    return std::string(kNotAtStart);
}

std::optional<std::string> Starting::record(const std::string& uid, const std::optional<gain_move::Moved>& moved) {
    // An empty `moved` stays empty here and is passed on to clear the output's record.
    const std::optional<korvel::json::Value> value =
        moved ? std::optional<korvel::json::Value>(gain_move::moved_to_json(*moved)) : std::nullopt;
    // The store in memory changes first, because save writes out that store; a refusal returns
    // before the file is touched.
    if (auto refusal = loading_.set_moved(uid, value)) return refusal->text;
    return loading_.save(state_file_);
}

std::optional<std::string> Starting::ineligible(const std::string&, const std::string&) {
    return std::string(kNotAtStart);
}

}  // namespace gain_move
}  // namespace zov
