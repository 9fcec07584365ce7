// The playback section of "zov.json": the queue and history saved at most once a
// second, the playback switches, and the reading of the section at start.
#include "zov/playback/section.h"

#include <chrono>

#include "zov/http/hub.h"
#include "zov/services/write_transaction.h"
#include "zov/support/log.h"

namespace zov {

namespace {

namespace json = korvel::json;

double wall_now() {
    const double seconds =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return seconds > 0 ? seconds : 0.0;
}

// Makes "streaming" an object.
json::Value& streaming_object(Store& store) {
    if (!store.streaming.is_object()) store.streaming = json::Value::object();
    return store.streaming;
}

void put_sorted(json::Value& object, const std::string& key, json::Value value) {
    object[key] = std::move(value);
    json::sort_keys(object);
}

}  // namespace

void PlaybackService::save_queue() {
    json::Value saved_queue;
    json::Value saved_history;
    {
        auto q = queue.lock();
        q->history.prune(wall_now() > 0 ? wall_now() : -queue::kHistoryDay);
        saved_queue = q->saved();
        saved_history = queue::write(q->history);
    }
    auto store_guard = store_.lock();
    // A queue and history with nothing in them yet equal none stored: the state file is
    // not rewritten for them.
    static const json::Value fresh_queue = queue::Queue{}.saved();
    static const json::Value fresh_history = queue::write(queue::History{});
    const json::Value* was_queue = json::find(store_guard->streaming, "queue");
    const json::Value* was_history = json::find(store_guard->streaming, "history");
    if ((was_queue != nullptr ? *was_queue : fresh_queue) == saved_queue &&
        (was_history != nullptr ? *was_history : fresh_history) == saved_history)
        return;
    Store next = *store_guard;
    next.revision = store_guard->revision + 1;
    json::Value& streaming = streaming_object(next);
    streaming["queue"] = std::move(saved_queue);
    put_sorted(streaming, "history", std::move(saved_history));
    const bool stamped = next.stamp_sync(*store_guard);
    if (auto error = next.save(store_.state_file)) {
        log::plain("zov: saving the queue: " + save_failure(store_.state_file, *error));
        return;
    }
    *store_guard = std::move(next);
    if (stamped) store_.publish_sync(std::move(store_guard));
}

std::optional<StatusText> PlaybackService::persist(std::optional<bool> protect_playing, std::optional<bool> autoplay) {
    auto store_guard = store_.lock();
    Store next = *store_guard;
    next.revision = store_guard->revision + 1;
    json::Value& streaming = streaming_object(next);
    if (!streaming.contains("settings") || !streaming["settings"].is_object()) put_sorted(streaming, "settings", json::Value::object());
    json::Value& settings = streaming["settings"];
    if (protect_playing) settings["protect_playing"] = *protect_playing;
    if (autoplay) settings["autoplay"] = *autoplay;
    json::sort_keys(settings);
    const bool stamped = next.stamp_sync(*store_guard);
    if (auto error = next.save(store_.state_file)) return StatusText{500, save_failure(store_.state_file, *error)};
    *store_guard = std::move(next);
    reply_revision(store_guard->revision);
    if (stamped) store_.publish_sync(std::move(store_guard));
    return std::nullopt;
}

playback::Settings playback::settings_of(const json::Value& streaming) {
    Settings settings;
    const json::Value* stored = json::find(streaming, "settings");
    if (stored == nullptr) return settings;
    if (const json::Value* v = json::find(*stored, "protect_playing"); v != nullptr && v->is_boolean())
        settings.protect_playing = v->get<bool>();
    if (const json::Value* v = json::find(*stored, "autoplay"); v != nullptr && v->is_boolean())
        settings.autoplay = v->get<bool>();
    return settings;
}

bool playback_settings(const Store& store) { return playback::settings_of(store.streaming).autoplay; }

json::Value PlaybackService::streaming_info() {
    playback::Settings settings;
    {
        auto store_guard = store_.lock();
        settings = playback::settings_of(store_guard->streaming);
    }
    json::Value info = player->info();
    info["settings"] = json::Value{{"autoplay", settings.autoplay}, {"protect_playing", settings.protect_playing}};
    json::sort_keys(info);
    return info;
}

namespace playback {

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
    json::Value value = streaming[key];
    streaming.erase(key);
    json::Value list = streaming.contains("quarantine") && streaming["quarantine"].is_array() ? streaming["quarantine"]
                                                                                             : json::Value::array();
    json::Value record = json::Value::object();
    record["at"] = at;
    record["error"] = words;
    record["key"] = key;
    record["value"] = std::move(value);
    list.insert(list.begin(), std::move(record));
    while (list.size() > kMaxQuarantine) list.erase(list.size() - 1);
    put_sorted(streaming, "quarantine", std::move(list));
}

}  // namespace

queue::Queue load_and_keep(Store& store, const std::filesystem::path& state_file, bool may_save) {
    const json::Value before = store.streaming;
    const double now = wall_now();
    const auto at = static_cast<std::uint64_t>(now);
    queue::Queue q;
    if (store.streaming.is_object() && store.streaming.contains("queue")) {
        try {
            q = queue::Queue::read(store.streaming["queue"]);
        } catch (const json::Error&) {
            set_aside(store.streaming, "queue", without_values(ErrorClass::Data), at);
            q = queue::Queue{};
        }
    }
    if (store.streaming.is_object() && store.streaming.contains("history")) {
        try {
            q.history = queue::load_history(store.streaming["history"], now);
        } catch (const json::Error&) {
            set_aside(store.streaming, "history", without_values(ErrorClass::Data), at);
            q.history = queue::History{};
        }
    }
    q.autoplay_off = !playback_settings(store);
    if (may_save && store.streaming != before) {
        if (auto error = store.save(state_file))
            log::line("zov: saving the queue that doesn't read aside: " + *error);
    }
    return q;
}

}  // namespace playback

}  // namespace zov
