/*
 * Serves an MPRIS player from inside the test process, with no audio behind it, on a private bus
 * of its own or one it joins. What it shows and records lives in one State, guarded by State::lock
 * and handed to the sd-bus callbacks as userdata. start() registers the tables and the name, then
 * gives the connection to a thread running serve(), which answers calls and announces changes. The
 * test's thread works on the State alone; where a method sets `changed`, serve() turns that into a
 * PropertiesChanged signal.
 */
#include "tests/platform/media/scripted_player.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <utility>

namespace korvel::testing {

namespace {

constexpr const char* kPath = "/org/mpris/MediaPlayer2";
// The path MPRIS sets aside for no track; given to AddTrack as the track to follow, it puts the
// new one at the head of the list.
constexpr const char* kNoTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";

using State = ScriptedPlayer::State;

// userdata is the address of state_ inside the ScriptedPlayer, so that object must not move while
// the tables are registered.
State& of(void* userdata) { return *static_cast<State*>(userdata); }

// The first negative result skips the remaining appends and is what the caller gets; an empty list
// still makes a valid empty array.
int strings(sd_bus_message* reply, const std::vector<std::string>& list) {
    int r = sd_bus_message_open_container(reply, 'a', "s");
    for (const auto& s : list)
        if (r >= 0) r = sd_bus_message_append_basic(reply, 's', s.c_str());
    return r >= 0 ? sd_bus_message_close_container(reply) : r;
}

// Appends one key and its variant to an open a{sv}. `value` is what sd_bus_message_append_basic()
// expects for `type`: the characters for 's' and 'o', but the address of a 64-bit integer for 'x'.
int entry(sd_bus_message* m, const char* key, char type, const char* value) {
    const char signature[2] = {type, 0};
    int r = sd_bus_message_open_container(m, 'e', "sv");
    if (r >= 0) r = sd_bus_message_append_basic(m, 's', key);
    if (r >= 0) r = sd_bus_message_open_container(m, 'v', signature);
    if (r >= 0) r = sd_bus_message_append_basic(m, type, value);
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
}

// The keys of `keys`, in the order that player sends them. Chromium names each page's
// track by an id of its own and publishes no address.
int metadata(sd_bus_message* m, const ScriptedPlayer::Track* track, ScriptedPlayer::Keys keys = ScriptedPlayer::Keys::plain) {
    using Keys = ScriptedPlayer::Keys;
    int r = sd_bus_message_open_container(m, 'a', "{sv}");
    if (track != nullptr) {
        const bool browser = keys != Keys::plain;
        if (browser && r >= 0) r = entry(m, "mpris:artUrl", 's', "file:///tmp/.org.chromium.Chromium.art");
        // The cast passes the address of lengthUs, not text; a length of 0 leaves the key out.
        if (browser && r >= 0 && track->lengthUs > 0) r = entry(m, "mpris:length", 'x', reinterpret_cast<const char*>(&track->lengthUs));
        // Only the last part of the id is kept: /org/korvel/track/3 becomes
        // /org/chromium/MediaPlayer2/TrackList/Track3.
        const std::string id = keys == Keys::chromium ? "/org/chromium/MediaPlayer2/TrackList/Track" + track->id.substr(track->id.rfind('/') + 1)
                                                      : track->id;
        if (r >= 0) r = entry(m, "mpris:trackid", 'o', id.c_str());
        if (browser && r >= 0) r = entry(m, "xesam:album", 's', track->album.c_str());
        if (keys != Keys::chromium && r >= 0) r = entry(m, "xesam:url", 's', track->url.c_str());
        // Without a title the last part of the address serves: music/song.flac gives song.flac.
        // With no slash, npos + 1 wraps to 0 and the whole text is used.
        const std::string title = track->title.empty() ? track->url.substr(track->url.rfind('/') + 1) : track->title;
        if (r >= 0) r = entry(m, "xesam:title", 's', title.c_str());
        if (r >= 0 && !track->artist.empty()) {
            r = sd_bus_message_open_container(m, 'e', "sv");
            if (r >= 0) r = sd_bus_message_append_basic(m, 's', "xesam:artist");
            if (r >= 0) r = sd_bus_message_open_container(m, 'v', "as");
            if (r >= 0) r = strings(m, {track->artist});
            if (r >= 0) r = sd_bus_message_close_container(m);
            if (r >= 0) r = sd_bus_message_close_container(m);
        }
    }
    return r >= 0 ? sd_bus_message_close_container(m) : r;
}

int getRoot(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* userdata, sd_bus_error*) {
    State& s = of(userdata);
    std::lock_guard hold(s.lock);
    const std::string name = property;
    if (name == "Identity") return sd_bus_message_append_basic(reply, 's', "Scripted");
    if (name == "DesktopEntry") return sd_bus_message_append_basic(reply, 's', s.options.desktopEntry.c_str());
    if (name == "SupportedUriSchemes")
        return strings(reply, s.options.opensAddresses ? std::vector<std::string>{"http", "https"} : std::vector<std::string>{});
    if (name == "SupportedMimeTypes") return strings(reply, {"audio/flac"});
    // sd-bus reads an int for type 'b', so the bool is copied into one. CanQuit and CanRaise get 0
    // here.
    const int yes = name == "HasTrackList" ? s.options.trackList : 0;
    return sd_bus_message_append_basic(reply, 'b', &yes);
}

int getPlayer(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* userdata, sd_bus_error*) {
    State& s = of(userdata);
    std::lock_guard hold(s.lock);
    const std::string name = property;
    if (name == "PlaybackStatus") return sd_bus_message_append_basic(reply, 's', s.status.c_str());
    // `current` must index an existing track whenever the list isn't empty; openUri(), addTrack()
    // and show() keep it so.
    if (name == "Metadata") return metadata(reply, s.tracks.empty() ? nullptr : &s.tracks[s.current], s.keys);
    if (name == "Position") {
        const std::int64_t zero = 0;
        return sd_bus_message_append_basic(reply, 'x', &zero);
    }
    // CanPause is true whatever options.pauses says, so a client learns of a refusal only by
    // calling Pause.
    const int yes = 1;
    return sd_bus_message_append_basic(reply, 'b', &yes);  // CanPlay, CanPause, CanControl
}

int getTracks(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* userdata, sd_bus_error*) {
    State& s = of(userdata);
    std::lock_guard hold(s.lock);
    if (std::string(property) == "CanEditTracks") {
        const int yes = s.options.editable;
        return sd_bus_message_append_basic(reply, 'b', &yes);
    }
    int r = sd_bus_message_open_container(reply, 'a', "o");
    for (const auto& t : s.tracks)
        if (r >= 0) r = sd_bus_message_append_basic(reply, 'o', t.id.c_str());
    return r >= 0 ? sd_bus_message_close_container(reply) : r;
}

int openUri(sd_bus_message* m, void* userdata, sd_bus_error*) {
    State& s = of(userdata);
    const char* uri = nullptr;
    int r = sd_bus_message_read(m, "s", &uri);
    if (r < 0) return r;
    {
        std::lock_guard hold(s.lock);
        // Noted before the check, so calls() lists refused attempts as well.
        s.calls.emplace_back("OpenUri");
        if (!s.options.opensAddresses) return sd_bus_reply_method_errorf(m, "org.mpris.MediaPlayer2.Error", "doesn't open addresses");
        // Opened: it plays now, in place of the list it had.
        s.tracks.clear();
        // `made` isn't reset with the list, so the new track can't take the id of one just
        // cleared.
        s.add(uri);
        s.current = 0;
        s.status = "Playing";
        s.changed = true;
    }
    return sd_bus_reply_method_return(m, "");
}

// Shared by the methods without arguments and told apart by member name. Only Play and Pause alter
// the status; Stop, Next, Raise and the others are noted and answered without moving anything.
// Play on an empty list leaves the status as it was.
int transport(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    State& s = of(userdata);
    {
        std::lock_guard hold(s.lock);
        const std::string member = sd_bus_message_get_member(m);
        s.calls.push_back(member);
        // A player that can't pause refuses it as players do, with an error.
        if (member == "Pause" && !s.options.pauses)
            return sd_bus_error_set(error, "org.mpris.MediaPlayer2.Player.Error.CantPause", "this player can't pause");
        if (member == "Play" && !s.tracks.empty()) s.status = "Playing";
        if (member == "Pause") s.status = "Paused";
        s.changed = true;
    }
    return sd_bus_reply_method_return(m, "");
}

int addTrack(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    State& s = of(userdata);
    const char* uri = nullptr;
    const char* after = nullptr;
    int current = 0;
    int r = sd_bus_message_read(m, "sob", &uri, &after, &current);
    if (r < 0) return r;
    {
        std::lock_guard hold(s.lock);
        s.calls.emplace_back("AddTrack");
        if (!s.options.editable) return sd_bus_error_set(error, "org.mpris.MediaPlayer2.TrackList.Error", "read-only list");
        // The new track goes right behind `after`: with tracks A and B and `after` naming A, `at`
        // is 1 and the list becomes A, new, B. An unknown id is refused with the list untouched.
        std::size_t at = 0;
        if (std::string(after) != kNoTrack) {
            auto found = std::find_if(s.tracks.begin(), s.tracks.end(), [&](const auto& t) { return t.id == after; });
            if (found == s.tracks.end()) return sd_bus_error_set(error, "org.mpris.MediaPlayer2.TrackList.Error", "no such track");
            at = static_cast<std::size_t>(found - s.tracks.begin()) + 1;
        }
        const std::string id = "/org/korvel/track/" + std::to_string(++s.made);
        s.tracks.insert(s.tracks.begin() + static_cast<std::ptrdiff_t>(at), ScriptedPlayer::Track{id, uri, "", "", 0, ""});
        // Keeps `current` on the same track: in that example B moves from index 1 to 2. The size
        // check leaves the first track of an empty list at 0.
        if (at <= s.current && s.tracks.size() > 1) ++s.current;
    }
    return sd_bus_reply_method_return(m, "");
}

// Ids not in the list are left out, so the answer may hold fewer entries than were asked for.
// Entries use the plain keys whatever publish() chose, because metadata() is called without
// `keys`.
int tracksMetadata(sd_bus_message* m, void* userdata, sd_bus_error*) {
    State& s = of(userdata);
    std::vector<std::string> ids;
    int r = sd_bus_message_enter_container(m, 'a', "o");
    const char* id = nullptr;
    while (r >= 0 && sd_bus_message_read_basic(m, 'o', &id) > 0) ids.emplace_back(id);
    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(m, &reply);
    if (r < 0) return r;
    {
        std::lock_guard hold(s.lock);
        s.calls.emplace_back("GetTracksMetadata");
        r = sd_bus_message_open_container(reply, 'a', "a{sv}");
        for (const auto& wanted : ids) {
            auto found = std::find_if(s.tracks.begin(), s.tracks.end(), [&](const auto& t) { return t.id == wanted; });
            if (found != s.tracks.end() && r >= 0) r = metadata(reply, &*found);
        }
        if (r >= 0) r = sd_bus_message_close_container(reply);
    }
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

// The offset 0 in the entries hands callbacks the userdata pointer unchanged, which of() relies
// on. sd-bus goes on reading a table after registration, so it must outlive the connection.
const sd_bus_vtable kRoot[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Identity", "s", getRoot, 0, 0),
    SD_BUS_PROPERTY("DesktopEntry", "s", getRoot, 0, 0),
    SD_BUS_PROPERTY("SupportedUriSchemes", "as", getRoot, 0, 0),
    SD_BUS_PROPERTY("SupportedMimeTypes", "as", getRoot, 0, 0),
    SD_BUS_PROPERTY("HasTrackList", "b", getRoot, 0, 0),
    SD_BUS_PROPERTY("CanQuit", "b", getRoot, 0, 0),
    SD_BUS_PROPERTY("CanRaise", "b", getRoot, 0, 0),
    SD_BUS_METHOD("Raise", "", "", transport, 0),
    SD_BUS_METHOD("Quit", "", "", transport, 0),
    SD_BUS_VTABLE_END,
};

// serve() can announce PlaybackStatus and Metadata only because they carry the EMITS_CHANGE flag;
// sd_bus_emit_properties_changed() refuses a property without it.
const sd_bus_vtable kPlayer[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("PlaybackStatus", "s", getPlayer, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Metadata", "a{sv}", getPlayer, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Position", "x", getPlayer, 0, 0),
    SD_BUS_PROPERTY("CanPlay", "b", getPlayer, 0, 0),
    SD_BUS_PROPERTY("CanPause", "b", getPlayer, 0, 0),
    SD_BUS_PROPERTY("CanControl", "b", getPlayer, 0, 0),
    SD_BUS_METHOD("OpenUri", "s", "", openUri, 0),
    SD_BUS_METHOD("Play", "", "", transport, 0),
    SD_BUS_METHOD("Pause", "", "", transport, 0),
    SD_BUS_METHOD("PlayPause", "", "", transport, 0),
    SD_BUS_METHOD("Stop", "", "", transport, 0),
    SD_BUS_METHOD("Next", "", "", transport, 0),
    SD_BUS_METHOD("Previous", "", "", transport, 0),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable kTrackList[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Tracks", "ao", getTracks, 0, 0),
    SD_BUS_PROPERTY("CanEditTracks", "b", getTracks, 0, 0),
    SD_BUS_METHOD("AddTrack", "sob", "", addTrack, 0),
    SD_BUS_METHOD("GetTracksMetadata", "ao", "aa{sv}", tracksMetadata, 0),
    SD_BUS_VTABLE_END,
};

}  // namespace

// The caller holds the lock, except in start(), where no thread runs yet. `current` is left for
// the caller to set.
std::string ScriptedPlayer::State::add(const std::string& url) {
    const std::string id = "/org/korvel/track/" + std::to_string(++made);
    tracks.push_back(Track{id, url, "", "", 0, ""});
    return id;
}

std::unique_ptr<ScriptedPlayer> ScriptedPlayer::start(Options options) {
    std::unique_ptr<ScriptedPlayer> p(new ScriptedPlayer);
    if (!options.joins) {
        p->bus_ = PrivateBus::start();
        if (!p->bus_) return nullptr;
    }
    p->state_.options = options;
    const bool answers = options.answers;
    for (const auto& url : options.holding) p->state_.add(url);
    if (!options.holding.empty()) p->state_.status = "Playing";
    // From here `r` carries the first failure past the remaining steps to the one check below;
    // returning null destroys `p`, which releases what was made so far.
    int r = sd_bus_new(&p->conn_);
    if (r >= 0) r = sd_bus_set_address(p->conn_, p->bus_address().c_str());
    if (r >= 0) r = sd_bus_set_bus_client(p->conn_, 1);
    if (r >= 0) r = sd_bus_start(p->conn_);
    const std::vector<std::pair<const char*, const sd_bus_vtable*>> interfaces = {
        {"org.mpris.MediaPlayer2", kRoot}, {"org.mpris.MediaPlayer2.Player", kPlayer}};
    for (const auto& [name, table] : interfaces) {
        sd_bus_slot* slot = nullptr;
        if (r >= 0) r = sd_bus_add_object_vtable(p->conn_, &slot, kPath, name, table, &p->state_);
        if (slot != nullptr) p->slots_.push_back(slot);
    }
    if (options.trackList && r >= 0) {
        sd_bus_slot* slot = nullptr;
        r = sd_bus_add_object_vtable(p->conn_, &slot, kPath, "org.mpris.MediaPlayer2.TrackList", kTrackList, &p->state_);
        if (slot != nullptr) p->slots_.push_back(slot);
    }
    // Asked for last, so that whoever sees the name finds the objects in place. With flags 0 the
    // request fails if another connection owns the name.
    if (r >= 0) r = sd_bus_request_name(p->conn_, ("org.mpris.MediaPlayer2." + options.name).c_str(), 0);
    if (r < 0) return nullptr;
    // Without `answers` the name is owned but nobody reads the connection, so calls to this player
    // get no reply.
    if (answers) p->thread_ = std::thread([raw = p.get()] { raw->serve(); });
    return p;
}

void ScriptedPlayer::serve() {
    for (;;) {
        bool changed = false;
        {
            std::lock_guard hold(state_.lock);
            if (stop_) return;
            // Taking and clearing the flag at once makes one signal of several changes. The lock
            // is let go before emitting, since sd-bus then calls getPlayer() for the values and
            // that takes the same lock.
            changed = std::exchange(state_.changed, false);
        }
        // Told as a player tells it, so that those who follow it hear of it.
        if (changed) {
            sd_bus_emit_properties_changed(conn_, kPath, "org.mpris.MediaPlayer2.Player", "PlaybackStatus", "Metadata", nullptr);
            sd_bus_flush(conn_);
        }
        int r;
        // Handles all that is queued before sleeping; a negative result, such as a lost
        // connection, ends the thread.
        while ((r = sd_bus_process(conn_, nullptr)) > 0) {
        }
        if (r < 0) return;
        sd_bus_wait(conn_, 100'000);  // wakes for the next message, or to look at `stop_`
    }
}

ScriptedPlayer::~ScriptedPlayer() {
    {
        // The lock is released before join(), because serve() needs it to see `stop_`. Only once
        // the thread is gone may this one touch the slots and the connection.
        std::lock_guard hold(state_.lock);
        stop_ = true;
    }
    if (thread_.joinable()) thread_.join();
    for (sd_bus_slot* slot : slots_) sd_bus_slot_unref(slot);
    if (conn_ != nullptr) sd_bus_flush_close_unref(conn_);
}

std::vector<std::string> ScriptedPlayer::tracks() {
    std::lock_guard hold(state_.lock);
    std::vector<std::string> out;
    for (const auto& t : state_.tracks) out.push_back(t.url);
    return out;
}

std::optional<std::string> ScriptedPlayer::playing() {
    std::lock_guard hold(state_.lock);
    // A paused player gives none here, though shown() still returns its track.
    if (state_.tracks.empty() || state_.status != "Playing") return std::nullopt;
    return state_.tracks[state_.current].url;
}

void ScriptedPlayer::publish(Keys keys) {
    std::lock_guard hold(state_.lock);
    state_.keys = keys;
    state_.changed = true;
}

// Ends the serving thread but keeps the connection and the name, so the player still looks present
// while calls to it go unanswered. Later changes are stored but no longer announced. A second call
// is harmless, as joinable() is then false.
void ScriptedPlayer::hang() {
    {
        std::lock_guard hold(state_.lock);
        stop_ = true;
    }
    if (thread_.joinable()) thread_.join();
}

void ScriptedPlayer::setStatus(const std::string& status) {
    std::lock_guard hold(state_.lock);
    state_.status = status;
    state_.changed = true;
}

void ScriptedPlayer::show(const std::string& url, const std::string& status, const std::string& title,
                          const std::string& artist, std::int64_t lengthUs, const std::string& album) {
    // Held throughout, so the bus thread sees either the old list or the finished new track, never
    // one without its tags.
    std::lock_guard hold(state_.lock);
    state_.tracks.clear();
    state_.add(url);
    state_.tracks.back().title = title;
    state_.tracks.back().artist = artist;
    state_.tracks.back().lengthUs = lengthUs;
    state_.tracks.back().album = album;
    state_.current = 0;
    state_.status = status;
    state_.changed = true;
}

std::optional<ScriptedPlayer::Track> ScriptedPlayer::shown() {
    std::lock_guard hold(state_.lock);
    if (state_.tracks.empty()) return std::nullopt;
    return state_.tracks[state_.current];
}

std::optional<std::string> ScriptedPlayer::status() {
    std::lock_guard hold(state_.lock);
    return state_.status;
}

std::vector<std::string> ScriptedPlayer::calls() {
    std::lock_guard hold(state_.lock);
    return state_.calls;
}

}  // namespace korvel::testing
