#pragma once
// The playback section of the state file: its switches, the reading of the saved queue
// and history at start, and the small steps its writers share.

#include <cstddef>
#include <filesystem>
#include <string>

#include "base/json.h"
#include "zov/playback/queue/queue.h"
#include "zov/store/store.h"

namespace zov {

namespace playback {

// The playback switches; a missing or non-boolean member takes its default.
struct Settings {
    bool protect_playing = false;
    bool autoplay = true;
};
Settings settings_of(const korvel::json::Value& streaming);

}  // namespace playback

// The stored Autoplay switch: "streaming"."settings"."autoplay" when it is a boolean,
// otherwise on.
bool playback_settings(const Store& store);

namespace playback {

// The classes of a JSON decoding error, described without any of the data it was given.
enum class ErrorClass { Data, Read, End, Syntax };
// The class's words; " at line L, column C" follows when both are non-zero.
std::string without_values(ErrorClass error, std::size_t line = 0, std::size_t column = 0);

// The most records "streaming"."quarantine" keeps.
inline constexpr std::size_t kMaxQuarantine = 5;

// Reads the saved queue, history and Autoplay switch of `store`. A member that does
// not read is set aside in "streaming"."quarantine" and the queue starts without it;
// the store is then saved when `may_save` (never for a refused store). Start-up only.
queue::Queue load_and_keep(Store& store, const std::filesystem::path& state_file, bool may_save);

// Seconds since 1970 on the wall clock; 0 before it.
double wall_now();
// The store's "streaming" member, made an object first when it is not one.
korvel::json::Value& streaming_object(Store& store);
// Sets `key` of `object` and sorts the object's keys.
void put_sorted(korvel::json::Value& object, const std::string& key, korvel::json::Value value);

}  // namespace playback

}  // namespace zov
