// The playback section of "zov.json": the playback switches, and the reading of the
// saved queue and history at start, with what does not read set aside.
#include "zov/playback/section.h"

#include <chrono>

#include "zov/support/log.h"

namespace zov {

namespace json = korvel::json;

// Each switch is read by itself, so a bad value in one leaves the other as stored.
playback::Settings playback::settings_of(const json::Value& streaming) {
    Settings settings;
    const json::Value* stored = json::find(streaming, "settings");
    if (stored == nullptr) return settings;
    // The text "true" or the number 1 is not a boolean and leaves the default in place.
    if (const json::Value* v = json::find(*stored, "protect_playing"); v != nullptr && v->is_boolean())
        settings.protect_playing = v->get<bool>();
    if (const json::Value* v = json::find(*stored, "autoplay"); v != nullptr && v->is_boolean())
        settings.autoplay = v->get<bool>();
    return settings;
}

bool playback_settings(const Store& store) { return playback::settings_of(store.streaming).autoplay; }

namespace playback {

// The floor of 0 matters to load_and_keep(), which casts the result to an unsigned integer;
// casting a negative double there would be undefined.
double wall_now() {
    const double seconds =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return seconds > 0 ? seconds : 0.0;
}

// Whatever a non-object member held is dropped in favour of an empty object.
json::Value& streaming_object(Store& store) {
    if (!store.streaming->is_object()) store.streaming = json::Value::object();
    return store.streaming.edit();
}

void put_sorted(json::Value& object, const std::string& key, json::Value value) {
    object[key] = std::move(value);
    json::sort_keys(object);
}

std::string without_values(ErrorClass error, std::size_t line, std::size_t column) {
    std::string words = error == ErrorClass::Data   ? "data error"
                        : error == ErrorClass::Read ? "read error"
                        : error == ErrorClass::End  ? "unexpected end"
                                                    : "syntax error";
    if (line != 0 && column != 0) words += " at line " + std::to_string(line) + ", column " + std::to_string(column);
    return words;
}

namespace {

// Moves the unreadable member into the quarantine, newest first, at most five.
void set_aside(json::Value& streaming, const std::string& key, const std::string& words, std::uint64_t at) {
    log::plain("zov: the saved " + key + " doesn't read, kept in streaming.quarantine, starting empty: " + words);
    // Copied out before the erase, which destroys the member.
    json::Value value = streaming[key];
    streaming.erase(key);
    // Works on a copy that replaces the stored list at the end; a "quarantine" that is not an
    // array is replaced by a new list.
    json::Value list = streaming.contains("quarantine") && streaming["quarantine"].is_array() ? streaming["quarantine"]
                                                                                             : json::Value::array();
    json::Value record = json::Value::object();
    record["at"] = at;
    record["error"] = words;
    record["key"] = key;
    record["value"] = std::move(value);
    // With five records already held this makes six, and the loop below then drops the last, which
    // is the oldest.
    list.insert(list.begin(), std::move(record));
    while (list.size() > kMaxQuarantine) list.erase(list.size() - 1);
    put_sorted(streaming, "quarantine", std::move(list));
}

}  // namespace

// Queue and history are tried separately, so one that doesn't read costs nothing of the other.
queue::Queue load_and_keep(Store& store, const std::filesystem::path& state_file, bool may_save) {
    // A copy to compare with at the end, so that the file is written only when something was set
    // aside.
    const json::Value before = store.streaming;
    const double now = wall_now();
    const auto at = static_cast<std::uint64_t>(now);
    queue::Queue q;
    if (store.streaming->is_object() && store.streaming->contains("queue")) {
        try {
            q = queue::Queue::read((*store.streaming)["queue"]);
        } catch (const json::Error&) {
            // Only the error's class is passed on, because the reader's own sentence can quote
            // saved data and these words go to the log.
            set_aside(store.streaming.edit(), "queue", without_values(ErrorClass::Data), at);
            q = queue::Queue{};
        }
    }
    // Must come after the queue: assigning q above replaces the whole object, its history
    // included. The same goes for autoplay_off below.
    if (store.streaming->is_object() && store.streaming->contains("history")) {
        try {
            q.history = queue::load_history((*store.streaming)["history"], now);
        } catch (const json::Error&) {
            set_aside(store.streaming.edit(), "history", without_values(ErrorClass::Data), at);
            q.history = queue::History{};
        }
    }
    q.autoplay_off = !playback_settings(store);
    // A failed save is only logged; the start goes on with the queue in memory.
    if (may_save && *store.streaming != before) {
        if (auto error = store.save(state_file))
            log::line("zov: saving the queue that doesn't read aside: " + *error);
    }
    return q;
}

}  // namespace playback

}  // namespace zov
