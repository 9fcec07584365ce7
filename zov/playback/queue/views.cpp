// The queue's JSON views, its log summary and its saved form.
#include <initializer_list>

#include "base/json.h"
#include "base/number_text.h"
#include "zov/playback/queue/matching.h"
#include "zov/playback/queue/queue.h"

namespace zov::queue {

namespace {

json::Value text_or_null(const std::optional<std::string>& text) { return text ? json::Value(*text) : json::Value(nullptr); }

}  // namespace

// Builds the view in two layers: first what the player reports, then, when the queue's play record
// matches that report, the queue's own data over it. Keys are written in any order because the
// sort at the end puts them right.
json::Value Queue::playing(const now_playing::State& s) const {
    // An available player with neither title nor artist, or with both empty, is shown as not
    // available.
    const bool shows_song = s.available && ((s.title && !s.title->empty()) || (s.artist && !s.artist->empty()));
    json::Value out = json::Value::object();
    out["available"] = shows_song;
    out["playing"] = s.playing;
    out["title"] = text_or_null(s.title);
    out["artist"] = text_or_null(s.artist);
    out["album"] = text_or_null(s.album);
    out["duration"] = read::number(s.duration);
    out["position"] = read::number(s.elapsed);
    out["observed_at"] = text_or_null(s.timestamp);
    out["app"] = text_or_null(s.app);
    // Stays null when the reporting app is neither service's player, for example a browser.
    json::Value service = nullptr;
    if (s.app && *s.app == player_app(Service::Apple)) service = "apple";
    if (s.app && *s.app == player_app(Service::Tidal)) service = "tidal";
    out["service"] = service;
    out["id"] = nullptr;
    out["artwork"] = nullptr;
    out["has_artwork"] = s.artwork;
    out["queue_uid"] = nullptr;
    out["occurrence"] = nullptr;
    json::Value pending = nullptr;
    // Present only while the queue is unpaused, feed.since is set and there is a current entry.
    // Its keys are added in ascending order already.
    if (const Entry* cur = current(); !paused && feed.since && cur != nullptr) {
        pending = json::Value::object();
        pending["artist"] = cur->item.artist;
        pending["queue_uid"] = cur->uid;
        pending["service"] = std::string(name(cur->item.service));
        pending["title"] = cur->item.title;
    }
    out["pending"] = std::move(pending);
    // From here the queued item wins over the player's words, but "playing", "position",
    // "observed_at", "app" and "has_artwork" keep the reported values.
    if (play && play->uid && plays(play->item, s)) {
        out["available"] = true;
        out["title"] = play->item.title;
        out["artist"] = play->item.artist;
        // Album and duration fall back to the player's values when the item lacks them; artwork
        // has no such fallback and becomes null.
        out["album"] = play->item.album ? json::Value(*play->item.album) : text_or_null(s.album);
        out["duration"] = play->item.duration ? read::number(play->item.duration) : read::number(s.duration);
        out["service"] = std::string(name(play->item.service));
        out["id"] = play->item.id;
        out["artwork"] = text_or_null(play->item.artwork);
        out["occurrence"] = play->occurrence;
        // A paused queue gives no queue_uid, though the song's id and occurrence are still shown.
        out["queue_uid"] = paused ? json::Value(nullptr) : json::Value(*play->uid);
    }
    json::sort_keys(out);
    return out;
}

// Nothing is sorted here, so the keys must be added in ascending order; a new key belongs at its
// alphabetical place.
json::Value Queue::public_view() const {
    json::Value list = json::Value::array();
    for (const auto& e : items) list.push_back(write(e));
    json::Value out = json::Value::object();
    // Asks current() before reading the cursor, so a cursor without an entry is shown as null.
    // saved() instead writes the cursor as it is held.
    out["cursor"] = current() != nullptr ? json::Value(static_cast<std::uint64_t>(*cursor)) : json::Value(nullptr);
    out["items"] = std::move(list);
    out["paused"] = paused;
    out["undo"] = undo.has_value();
    out["version"] = version;
    return out;
}

// Sends only the newest kHistoryKeepAlways rows, since rows are held newest first, but the version
// of the whole history.
json::Value public_view(const History& history) {
    json::Value list = json::Value::array();
    for (std::size_t i = 0; i < history.items.size() && i < kHistoryKeepAlways; ++i) list.push_back(write(history.items[i]));
    json::Value out = json::Value::object();
    out["items"] = std::move(list);
    out["version"] = history.version;
    return out;
}

std::string optional_seconds(std::optional<double> seconds) {
    return seconds ? "Some(" + korvel::float_text(*seconds) + ")" : "None";
}

// With the cursor at 2 and no duration known the text is "current #2 (None s), paused false".
std::string Queue::summary() const {
    std::string text = "current ";
    if (const Entry* cur = current())
        text += "#" + std::to_string(*cursor) + " (" + optional_seconds(cur->item.duration) + " s)";
    else
        text += "none";
    return text + ", paused " + (paused ? "true" : "false");
}

// Leaves out the history, the play record, the feed and autoplay_off; load_and_keep() fills the
// history and autoplay_off separately. The keys are added in ascending order.
json::Value Queue::saved() const {
    json::Value list = json::Value::array();
    for (const auto& e : items) list.push_back(write(e));
    json::Value next = json::Value::array();
    for (auto uid : played_next) next.push_back(uid);
    json::Value out = json::Value::object();
    out["cursor"] = cursor ? json::Value(static_cast<std::uint64_t>(*cursor)) : json::Value(nullptr);
    out["items"] = std::move(list);
    out["last_uid"] = last_uid;
    out["paused"] = paused;
    out["played_next"] = std::move(next);
    out["undo"] = undo ? write(*undo) : json::Value(nullptr);
    out["version"] = version;
    return out;
}

// Every member is optional and a missing one keeps the Queue's default. The first member that
// doesn't read throws, so the caller gets a whole queue or none.
Queue Queue::read(const json::Value& value) {
    json::expect_object(value, "struct Queue");
    // The same seven names that saved() writes. A key added there must be added here too, or the
    // next start refuses the whole saved queue.
    static const std::initializer_list<std::string_view> keys = {"version",     "items",  "cursor",  "undo",
                                                                    "played_next", "paused", "last_uid"};
    for (auto it = value.begin(); it != value.end(); ++it) {
        bool known = false;
        for (auto k : keys) known = known || k == it.key();
        if (!known) json::unknown_field(it.key(), keys);
    }
    Queue queue;
    if (const json::Value* v = json::find(value, "version")) queue.version = read::u64(*v, "version");
    if (const json::Value* v = json::find(value, "items"))
        for (const auto& e : read::sequence(*v, "items")) queue.items.push_back(read_entry(e));
    // Null means no cursor, as saved() writes it; the same holds for undo below. The other members
    // get no such exception for null.
    if (const json::Value* v = json::find(value, "cursor"); v != nullptr && !v->is_null())
        queue.cursor = read::u64(*v, "cursor");
    if (const json::Value* v = json::find(value, "undo"); v != nullptr && !v->is_null()) queue.undo = read_undo(*v);
    if (const json::Value* v = json::find(value, "played_next"))
        for (const auto& uid : read::sequence(*v, "played_next")) queue.played_next.push_back(read::u64(uid, "played_next"));
    if (const json::Value* v = json::find(value, "paused")) queue.paused = json::to_bool(*v, "paused");
    if (const json::Value* v = json::find(value, "last_uid")) queue.last_uid = read::u64(*v, "last_uid");
    return queue;
}

// Prunes on loading, so rows that aged while the program was not running go before anyone sees
// them. An error from read_history() passes through to the caller.
History load_history(const json::Value& value, double now) {
    History history = read_history(value);
    history.prune(now);
    return history;
}

}  // namespace zov::queue
