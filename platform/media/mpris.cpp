/*
 * Talks to media players over D-Bus through sd-bus: finds them by name, reads their state, steers
 * them and waits for changes. Property values pass through read_value, which turns them into
 * bounded Json, and their types are checked before use. read and current rest on read_all, which
 * sends its questions together and runs the bus until they are answered. Callbacks set by watch
 * run while wait or read_all processes the bus. A connection has no lock of its own, so one thread
 * at a time may use a Bus; the table of quiet players is shared and locked.
 */
#include "platform/media/mpris.h"

#include <poll.h>
#include <systemd/sd-bus.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <mutex>

namespace korvel::platform::media {

namespace {

constexpr const char* kPath = "/org/mpris/MediaPlayer2";
constexpr const char* kRoot = "org.mpris.MediaPlayer2";
constexpr const char* kPlayer = "org.mpris.MediaPlayer2.Player";
constexpr const char* kTrackList = "org.mpris.MediaPlayer2.TrackList";
// The closing dot keeps out names that merely begin alike, such as "org.mpris.MediaPlayer2Other".
constexpr std::string_view kPrefix = "org.mpris.MediaPlayer2.";

// Owns one reference to a message. sd-bus fills `m` through its address, so each reply needs a
// fresh Message: a second reply in the same one would lose the first unreleased, and a copy would
// release it twice.
struct Message {
    sd_bus_message* m = nullptr;
    ~Message() { sd_bus_message_unref(m); }
};
struct Error {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    ~Error() { sd_bus_error_free(&e); }
    std::string text(int r) const { return e.message ? e.message : std::strerror(-r); }
};

// Reads the next value of any type as JSON, cut to the bounds; false at the end of the
// container or on a malformed message. `depth`: how many containers hold it.
bool read_value(sd_bus_message* m, Json& out, int depth = 0) {
    char type = 0;
    const char* contents = nullptr;
    if (sd_bus_message_peek_type(m, &type, &contents) <= 0) return false;
    if ((type == 'v' || type == 'a' || type == 'r') && depth >= kMostDepth) {
        // Deeper than anything a player means to say: skipped whole.
        if (sd_bus_message_skip(m, nullptr) < 0) return false;
        out = nullptr;
        return true;
    }
    switch (type) {
        case 's': case 'o': case 'g': {
            const char* s = nullptr;
            if (sd_bus_message_read_basic(m, type, &s) < 0) return false;
            out = bounded_text(s ? s : "");
            return true;
        }
        // sd-bus stores a boolean as an int, so `v` must be one; each number below needs a
        // variable of exactly its D-Bus type's width.
        case 'b': { int v = 0; if (sd_bus_message_read_basic(m, type, &v) < 0) return false; out = v != 0; return true; }
        case 'y': { std::uint8_t v = 0; if (sd_bus_message_read_basic(m, type, &v) < 0) return false; out = v; return true; }
        case 'n': { std::int16_t v = 0; if (sd_bus_message_read_basic(m, type, &v) < 0) return false; out = v; return true; }
        case 'q': { std::uint16_t v = 0; if (sd_bus_message_read_basic(m, type, &v) < 0) return false; out = v; return true; }
        case 'i': { std::int32_t v = 0; if (sd_bus_message_read_basic(m, type, &v) < 0) return false; out = v; return true; }
        case 'u': { std::uint32_t v = 0; if (sd_bus_message_read_basic(m, type, &v) < 0) return false; out = v; return true; }
        case 'x': { std::int64_t v = 0; if (sd_bus_message_read_basic(m, type, &v) < 0) return false; out = v; return true; }
        case 't': { std::uint64_t v = 0; if (sd_bus_message_read_basic(m, type, &v) < 0) return false; out = v; return true; }
        case 'd': { double v = 0; if (sd_bus_message_read_basic(m, type, &v) < 0) return false; out = v; return true; }
        case 'v': {
            if (sd_bus_message_enter_container(m, 'v', contents) < 0) return false;
            bool ok = read_value(m, out, depth + 1);
            sd_bus_message_exit_container(m);
            return ok;
        }
        case 'a': {
            if (sd_bus_message_enter_container(m, 'a', contents) < 0) return false;
            if (contents[0] == '{') {
                // "{sv}": a dictionary entry's signature without its braces.
                const std::string entry(contents + 1, std::strlen(contents) - 2);
                out = Json::object();
                while (sd_bus_message_enter_container(m, 'e', entry.c_str()) > 0) {
                    // A Json object needs text for its keys, so a key of another type is stored as
                    // its Json text: the number 5 becomes "5".
                    Json key, value;
                    if (out.size() < kMostItems && read_value(m, key, depth + 1) && read_value(m, value, depth + 1))
                        out[key.is_string() ? key.get<std::string>() : key.dump()] = std::move(value);
                    sd_bus_message_exit_container(m);
                }
            } else {
                out = Json::array();
                // Items past the bound are still read, then dropped: the container can only be
                // left once it is read to its end.
                for (Json item; read_value(m, item, depth + 1);)
                    if (out.size() < kMostItems) out.push_back(std::move(item));
            }
            sd_bus_message_exit_container(m);
            return true;
        }
        case 'r': {
            if (sd_bus_message_enter_container(m, 'r', contents) < 0) return false;
            out = Json::array();
            for (Json item; read_value(m, item, depth + 1);)
                if (out.size() < kMostItems) out.push_back(std::move(item));
            sd_bus_message_exit_container(m);
            return true;
        }
        // Types with no Json form here, such as file descriptors, are stepped over so that the
        // values after them still line up.
        default:
            sd_bus_message_skip(m, nullptr);
            out = nullptr;
            return true;
    }
}

// Asks for one property and waits for the answer. Get replies with a variant, which read_value
// opens, so the caller sees the bare value; an error, a time-out and an unreadable reply all give
// none.
std::optional<Json> property(sd_bus* bus, const std::string& name, const char* interface, const char* member) {
    Message reply;
    Error error;
    int r = sd_bus_call_method(bus, name.c_str(), kPath, "org.freedesktop.DBus.Properties", "Get", &error.e, &reply.m,
                               "ss", interface, member);
    if (r < 0) return std::nullopt;
    Json value;
    if (!read_value(reply.m, value)) return std::nullopt;
    return value;
}

int changed(sd_bus_message*, void* userdata, sd_bus_error*) {
    auto* watch = static_cast<std::pair<void (*)(void*), void*>*>(userdata);
    watch->first(watch->second);
    return 0;
}

// The length of the UTF-8 character that starts with `lead`, 0 when no character does.
std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    // 0x80 to 0xBF only continue a character, 0xC0 and 0xC1 could only begin an overlong form, and
    // bytes above 0xF4 would go past U+10FFFF.
    return 0;
}

}  // namespace

// Copies text up to kMostText bytes, writing a space for each control character and each byte that
// doesn't begin a complete character. Only that one byte is passed over: 0xC3 followed by "a"
// gives a space and then "a", while 0xC3 0xA9 is kept as one character.
std::string bounded_text(std::string_view text) {
    std::string out;
    out.reserve(std::min(text.size(), kMostText));
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        std::size_t length = sequence_length(lead);
        for (std::size_t i = 1; i < length; ++i)
            if (at + i >= text.size() || (static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) length = 0;
        if (length == 0 || (length == 1 && (lead < 0x20 || lead == 0x7F))) {
            if (out.size() + 1 > kMostText) break;
            out += ' ';
            ++at;
            continue;
        }
        // The cut falls between characters: with two bytes of room left, a three-byte character is
        // left out whole and the text ends there.
        if (out.size() + length > kMostText) break;
        out.append(text.substr(at, length));
        at += length;
    }
    return out;
}

std::unique_ptr<Bus> Bus::connect(std::string* why) {
    sd_bus* bus = nullptr;
    int r = sd_bus_open_user(&bus);
    if (r < 0) {
        if (why) *why = std::string("no session bus: ") + std::strerror(-r);
        return nullptr;
    }
    (void)sd_bus_set_method_call_timeout(bus, kCallLimit);
    return std::unique_ptr<Bus>(new Bus(bus));
}

std::unique_ptr<Bus> Bus::connect_to(const std::string& address, std::string* why) {
    sd_bus* bus = nullptr;
    int r = sd_bus_new(&bus);
    // Each step runs only if the one before it succeeded, so `r` keeps the first failure. The
    // settings must come before sd_bus_start; being a bus client makes the connection say Hello
    // and get its unique name, which a bus daemon requires before it passes on calls.
    if (r >= 0) r = sd_bus_set_address(bus, address.c_str());
    if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
    if (r >= 0) r = sd_bus_set_method_call_timeout(bus, kCallLimit);
    if (r >= 0) r = sd_bus_start(bus);
    if (r < 0) {
        sd_bus_unref(bus);
        if (why) *why = std::string("no bus at that address: ") + std::strerror(-r);
        return nullptr;
    }
    return std::unique_ptr<Bus>(new Bus(bus));
}

Bus::~Bus() { sd_bus_flush_close_unref(bus_); }

void Bus::set_call_timeout(std::uint64_t microseconds) { (void)sd_bus_set_method_call_timeout(bus_, microseconds); }

bool Bus::is_open() const { return sd_bus_is_open(bus_) > 0; }

std::vector<std::string> Bus::uri_schemes(const std::string& bus_name) {
    std::vector<std::string> out;
    auto schemes = property(bus_, bus_name, kRoot, "SupportedUriSchemes");
    if (!schemes || !schemes->is_array()) return out;
    for (const Json& s : *schemes)
        if (s.is_string()) out.push_back(s.get<std::string>());
    return out;
}

// The result is the error: none means the call succeeded. call, seek and add_track answer the same
// way.
std::optional<std::string> Bus::open_uri(const std::string& bus_name, const std::string& uri) {
    Message reply;
    Error error;
    int r = sd_bus_call_method(bus_, bus_name.c_str(), kPath, kPlayer, "OpenUri", &error.e, &reply.m, "s", uri.c_str());
    if (r < 0) return error.text(r);
    return std::nullopt;
}

std::vector<std::string> Bus::players() {
    std::vector<std::string> out;
    Message reply;
    Error error;
    if (sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
                           &error.e, &reply.m, "") < 0)
        return out;
    Json names;
    if (!read_value(reply.m, names) || !names.is_array()) return out;
    for (const Json& n : names)
        if (n.is_string() && n.get<std::string>().starts_with(kPrefix)) out.push_back(n.get<std::string>());
    // Sorted, so that among several players in the same state current picks by name and not by the
    // bus's order.
    std::sort(out.begin(), out.end());
    return out;
}

// None when the bus couldn't be asked, which differs from false, the bus's word that nobody holds
// the name.
std::optional<bool> Bus::has_owner(const std::string& bus_name) {
    Message reply;
    Error error;
    if (sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                           &error.e, &reply.m, "s", bus_name.c_str()) < 0)
        return std::nullopt;
    int owned = 0;
    if (sd_bus_message_read(reply.m, "b", &owned) < 0) return std::nullopt;
    return owned != 0;
}

namespace {

// One question asked without waiting for its answer; `done` once it has one (an error and
// a time-out are answers too).
struct Asked {
    // Dropping the slot cancels a call still under way, so answered can't run later on an Asked
    // that is gone.
    sd_bus_slot* slot = nullptr;
    bool done = false;
    std::optional<Json> value;  // a property's value, or the process id; none on an error
    ~Asked() { sd_bus_slot_unref(slot); }
};

// The players that didn't answer, by their bus's address and name, until when they are
// left out: shared by every connection of the process, so that a player one of them
// waited out costs no other its bound again. At most `kMostQuiet` are kept.
struct QuietPlayers {
    std::mutex lock;
    std::map<std::string, std::chrono::steady_clock::time_point> until;  // guarded by lock
};
constexpr std::size_t kMostQuiet = 256;
QuietPlayers& quietPlayers() {
    // Never freed, so it's still there for a thread that uses a Bus while the process's static
    // objects are being destroyed.
    static QuietPlayers* const quiet = new QuietPlayers;
    return *quiet;
}

int answered(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* asked = static_cast<Asked*>(userdata);
    asked->done = true;
    if (sd_bus_message_is_method_error(m, nullptr)) return 0;
    Json value;
    if (read_value(m, value)) asked->value = std::move(value);
    return 0;
}

}  // namespace

// Reads the named players in two rounds, status first and the rest only from those that answered,
// so a silent player costs one bounded wait and not one per property. The result keeps the order
// of `bus_names` but may be shorter: match by bus_name, not by index.
std::vector<Player> Bus::read_all(const std::vector<std::string>& bus_names) {
    std::uint64_t bound = kCallLimit;
    (void)sd_bus_get_method_call_timeout(bus_, &bound);
    const auto ask = [&](Asked& one, const char* destination, const char* path, const char* interface, const char* member,
                         const char* first, const char* second) {
        Message call;
        int r = sd_bus_message_new_method_call(bus_, &call.m, destination, path, interface, member);
        if (r >= 0) r = second ? sd_bus_message_append(call.m, "ss", first, second) : sd_bus_message_append(call.m, "s", first);
        if (r >= 0) r = sd_bus_call_async(bus_, &one.slot, call.m, answered, &one, bound);
        // A question that couldn't be sent counts as answered without a value; otherwise answers
        // would wait for it until the deadline.
        if (r < 0) one.done = true;
    };
    // Waits until every question has its answer; past the bound (and a little more) the
    // answers still missing count as none.
    const auto answers = [&](std::vector<Asked>& asked) {
        // The extra 100 ms let sd-bus's own time-out, set to the same bound, come in first as an
        // error answer for each late call.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(bound) + std::chrono::milliseconds(100);
        const auto pending = [&] { return std::any_of(asked.begin(), asked.end(), [](const Asked& a) { return !a.done; }); };
        while (pending()) {
            const int r = sd_bus_process(bus_, nullptr);
            if (r < 0) return;
            if (r > 0) continue;
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) return;
            const auto us = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
            if (const int w = sd_bus_wait(bus_, static_cast<std::uint64_t>(us)); w < 0 && w != -EINTR) return;
        }
    };
    // First each player's status, all at once; a player that doesn't answer is left out of
    // the asking for `kQuietFor`, so that the bus (which keeps every call it forwarded
    // until its own time-out) never holds more than a few of ours for it.
    const char* address = nullptr;
    (void)sd_bus_get_address(bus_, &address);
    // A line break can't occur in a bus name, so it parts address from name; the same player name
    // on two buses gets two entries.
    const std::string bus_key = std::string(address ? address : "") + "\n";
    QuietPlayers& quiet = quietPlayers();
    std::vector<std::string> names;
    {
        // Held only while the table is looked at, not while players are asked, so a slow player
        // doesn't block the other connections.
        std::lock_guard hold(quiet.lock);
        const auto now = std::chrono::steady_clock::now();
        std::erase_if(quiet.until, [&](const auto& one) { return one.second <= now; });
        for (const std::string& name : bus_names)
            if (!quiet.until.contains(bus_key + name)) names.push_back(name);
    }
    // Sized once and never grown: sd-bus keeps the address of each element until its answer comes.
    std::vector<Asked> status(names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
        ask(status[i], names[i].c_str(), kPath, "org.freedesktop.DBus.Properties", "Get", kPlayer, "PlaybackStatus");
    answers(status);
    std::vector<std::size_t> answering;
    {
        std::lock_guard hold(quiet.lock);
        for (std::size_t i = 0; i < names.size(); ++i) {
            // An error answer has no value either, so it also leaves the player out for kQuietFor.
            // When the table is full the player is simply asked again next time.
            if (status[i].value)
                answering.push_back(i);
            else if (quiet.until.size() < kMostQuiet)
                quiet.until[bus_key + names[i]] = std::chrono::steady_clock::now() + kQuietFor;
        }
    }
    // Then the rest of what each that answered reports, its process as the bus knows it,
    // and the connection that holds its name.
    static constexpr std::pair<const char*, const char*> kAsked[] = {
        {kPlayer, "Metadata"}, {kPlayer, "Position"}, {kRoot, "DesktopEntry"}};
    // Three properties and two questions to the bus make five places per player: the one at j = 2
    // has 10 to 12 for its properties, 13 for its process id and 14 for its owner.
    constexpr std::size_t kQuestions = std::size(kAsked) + 2;
    std::vector<Asked> asked(answering.size() * kQuestions);
    for (std::size_t j = 0; j < answering.size(); ++j) {
        const char* name = names[answering[j]].c_str();
        for (std::size_t q = 0; q < std::size(kAsked); ++q)
            ask(asked[j * kQuestions + q], name, kPath, "org.freedesktop.DBus.Properties", "Get", kAsked[q].first,
                kAsked[q].second);
        ask(asked[j * kQuestions + std::size(kAsked)], "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetConnectionUnixProcessID", name, nullptr);
        ask(asked[j * kQuestions + std::size(kAsked) + 1], "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "GetNameOwner", name, nullptr);
    }
    answers(asked);
    std::vector<Player> out;
    for (std::size_t j = 0; j < answering.size(); ++j) {
        const Json& said = *status[answering[j]].value;
        const Asked* a = &asked[j * kQuestions];
        Player p;
        p.bus_name = names[answering[j]];
        p.playback_status = said.is_string() ? said.get<std::string>() : "Stopped";
        if (a[0].value && a[0].value->is_object()) p.metadata = std::move(*a[0].value);
        if (a[1].value && a[1].value->is_number()) p.position_us = a[1].value->get<std::int64_t>();
        if (a[2].value && a[2].value->is_string() && !a[2].value->get<std::string>().empty())
            p.desktop_entry = a[2].value->get<std::string>();
        if (a[3].value && a[3].value->is_number_unsigned()) p.pid = a[3].value->get<std::uint32_t>();
        if (a[4].value && a[4].value->is_string()) p.owner = a[4].value->get<std::string>();
        out.push_back(std::move(p));
    }
    return out;
}

// None also while the player is still in the quiet table, in which case it isn't asked at all.
std::optional<Player> Bus::read(const std::string& bus_name) {
    auto found = read_all({bus_name});
    if (found.empty()) return std::nullopt;
    return std::move(found.front());
}

// Picks the `followed` player if it is playing or paused, even over another that is playing; else
// the first playing, the first paused, or the first that answered. With A playing and B paused,
// following B gives B and following none gives A.
std::optional<Player> Bus::current(const std::vector<std::string>& besides, const std::optional<std::string>& followed) {
    std::vector<std::string> names = players();
    std::erase_if(names, [&](const std::string& name) { return std::find(besides.begin(), besides.end(), name) != besides.end(); });
    std::optional<Player> playing, paused, any;
    for (Player& p : read_all(names)) {
        const bool sounding = p.playback_status == "Playing";
        if (followed && p.bus_name == *followed && (sounding || p.playback_status == "Paused")) return std::move(p);
        if (sounding && !playing) playing = p;
        if (p.playback_status == "Paused" && !paused) paused = p;
        // Comes last because it empties `p`, which the lines above still copy from.
        if (!any) any = std::move(p);
    }
    return playing ? playing : paused ? paused : any;
}

std::optional<std::string> Bus::call(const std::string& bus_name, const char* method) {
    Message reply;
    Error error;
    int r = sd_bus_call_method(bus_, bus_name.c_str(), kPath, kPlayer, method, &error.e, &reply.m, "");
    if (r < 0) return error.text(r);
    return std::nullopt;
}

std::optional<std::string> Bus::seek(const Player& player, std::int64_t position_us) {
    Message reply;
    Error error;
    auto track = player.metadata.find("mpris:trackid");
    int r;
    // SetPosition takes the track as an object path, which begins with "/"; without one a relative
    // Seek stands in. For a target of 30 s and a player read at 10 s the offset is 20000000
    // microseconds, so `player` should have been read just before. An unknown position counts as
    // 0.
    if (track != player.metadata.end() && track->is_string() && track->get<std::string>().starts_with("/")) {
        r = sd_bus_call_method(bus_, player.bus_name.c_str(), kPath, kPlayer, "SetPosition", &error.e, &reply.m, "ox",
                               track->get<std::string>().c_str(), position_us);
    } else {
        const std::int64_t offset = position_us - player.position_us.value_or(0);
        r = sd_bus_call_method(bus_, player.bus_name.c_str(), kPath, kPlayer, "Seek", &error.e, &reply.m, "x", offset);
    }
    if (r < 0) return error.text(r);
    return std::nullopt;
}

// None means the player isn't known to have a track list. Once it is, a later failure returns what
// was gathered so far, perhaps without tracks.
std::optional<Upcoming> Bus::upcoming(const std::string& bus_name, std::size_t most) {
    auto has = property(bus_, bus_name, kRoot, "HasTrackList");
    if (!has || !has->is_boolean() || !has->get<bool>()) return std::nullopt;
    Upcoming out;
    if (auto editable = property(bus_, bus_name, kTrackList, "CanEditTracks"); editable && editable->is_boolean())
        out.editable = editable->get<bool>();
    if (auto metadata = property(bus_, bus_name, kPlayer, "Metadata"); metadata && metadata->is_object()) {
        auto id = metadata->find("mpris:trackid");
        if (id != metadata->end() && id->is_string()) out.current = id->get<std::string>();
    }
    // The track ids, read one by one up to the current one and `most` after it.
    std::vector<std::string> after;
    {
        Message reply;
        Error error;
        if (sd_bus_call_method(bus_, bus_name.c_str(), kPath, "org.freedesktop.DBus.Properties", "Get", &error.e, &reply.m,
                               "ss", kTrackList, "Tracks") < 0 ||
            sd_bus_message_enter_container(reply.m, 'v', "ao") < 0 || sd_bus_message_enter_container(reply.m, 'a', "o") < 0)
            return out;
        // With no current track known, reading starts at the head of the list; if the current one
        // isn't in the list, `after` stays empty.
        bool past = out.current.empty();
        const char* track = nullptr;
        while (after.size() < most && sd_bus_message_read_basic(reply.m, 'o', &track) > 0) {
            // Tested before `past` is set, so the current track itself isn't taken: with /a /b /c
            // /d, current /b and `most` 1, `after` is just /c.
            if (past) after.emplace_back(track);
            if (!past && out.current == track) past = true;
        }
    }
    if (after.empty()) return out;
    Message request;
    if (sd_bus_message_new_method_call(bus_, &request.m, bus_name.c_str(), kPath, kTrackList, "GetTracksMetadata") < 0 ||
        sd_bus_message_open_container(request.m, 'a', "o") < 0)
        return out;
    for (const std::string& track : after)
        if (sd_bus_message_append_basic(request.m, 'o', track.c_str()) < 0) return out;
    if (sd_bus_message_close_container(request.m) < 0) return out;
    Message reply;
    Error error;
    // The 0 means the connection's own call time-out, not a call without waiting.
    if (sd_bus_call(bus_, request.m, 0, &error.e, &reply.m) < 0) return out;
    Json listed;
    if (!read_value(reply.m, listed) || !listed.is_array()) return out;
    // The answer names each track's id: the ids and addresses are paired by it.
    for (const std::string& id : after) {
        // Stays empty when the answer has no such track or no address for it, so ids and urls keep
        // equal length and matching places.
        std::string url;
        for (const Json& track : listed) {
            if (!track.is_object()) continue;
            auto named = track.find("mpris:trackid");
            if (named == track.end() || !named->is_string() || named->get<std::string>() != id) continue;
            auto address = track.find("xesam:url");
            if (address != track.end() && address->is_string()) url = address->get<std::string>();
            break;
        }
        out.ids.push_back(id);
        out.urls.push_back(std::move(url));
    }
    return out;
}

std::optional<std::string> Bus::add_track(const std::string& bus_name, const std::string& uri, const std::string& after) {
    Message reply;
    Error error;
    // NoTrack is MPRIS's way to ask for the start of the list. The final 0 in the call asks the
    // player not to switch to the new track.
    const std::string place = after.starts_with("/") ? after : "/org/mpris/MediaPlayer2/TrackList/NoTrack";
    int r = sd_bus_call_method(bus_, bus_name.c_str(), kPath, kTrackList, "AddTrack", &error.e, &reply.m, "sob",
                               uri.c_str(), place.c_str(), 0);
    if (r < 0) return error.text(r);
    return std::nullopt;
}

// Subscribes to property changes, to jumps in position, which MPRIS announces apart, and to names
// changing hands on the bus. `on_change` isn't told which it was. It runs inside sd_bus_process,
// which refuses to be nested, so it must not call wait or read_all itself, and `context` must
// outlive the connection.
void Bus::watch(void (*on_change)(void*), void* context) {
    auto* watch = new std::pair<void (*)(void*), void*>(on_change, context);  // lives as long as the process
    sd_bus_match_signal(bus_, nullptr, nullptr, kPath, "org.freedesktop.DBus.Properties", "PropertiesChanged", changed, watch);
    sd_bus_match_signal(bus_, nullptr, nullptr, kPath, kPlayer, "Seeked", changed, watch);
    sd_bus_match_signal(bus_, nullptr, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                        "NameOwnerChanged", changed, watch);
}

namespace {

// Runs the callbacks of every message read so far: -1 when the connection broke, else
// how many it dispatched.
int dispatch(sd_bus* bus) {
    int dispatched = 0;
    for (;;) {
        const int r = sd_bus_process(bus, nullptr);
        if (r < 0) return -1;
        if (r == 0) return dispatched;
        ++dispatched;
    }
}

}  // namespace

bool Bus::wait(std::int64_t timeout_us) { return wait(timeout_us, -1, nullptr); }

// True means the connection still works, not that something arrived: a time-out gives true as
// well. A negative `timeout_us` sets no limit, and a negative `also` waits for the bus alone.
bool Bus::wait(std::int64_t timeout_us, int also, bool* readable) {
    if (readable) *readable = false;
    const int before = dispatch(bus_);
    // Messages already in sd-bus's buffer wouldn't wake the wait below, so they are handled first;
    // if there were any, this returns without sleeping and `readable` stays false.
    if (before != 0) return before > 0;
    if (also < 0) {
        const int r = sd_bus_wait(bus_, timeout_us < 0 ? UINT64_MAX : static_cast<std::uint64_t>(timeout_us));
        if (r < 0 && r != -EINTR) return false;
        return dispatch(bus_) >= 0;
    }
    const int fd = sd_bus_get_fd(bus_);
    const int events = sd_bus_get_events(bus_);
    if (fd < 0 || events < 0) return false;
    // The sooner of the caller's bound and the bus's own (a call's time-out).
    std::uint64_t until = UINT64_MAX;
    (void)sd_bus_get_timeout(bus_, &until);
    int timeout_ms = -1;
    // sd-bus gives its time-out as a moment on CLOCK_MONOTONIC, in microseconds, so the present is
    // taken off. Rounding up matters: 300 microseconds become 1 ms, where 0 would make poll return
    // at once and a waiting caller spin until the moment came.
    if (until != UINT64_MAX) {
        struct timespec now {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const std::uint64_t now_us = static_cast<std::uint64_t>(now.tv_sec) * 1000000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
        timeout_ms = static_cast<int>(until > now_us ? std::min<std::uint64_t>((until - now_us + 999) / 1000, INT32_MAX) : 0);
    }
    if (timeout_us >= 0) {
        const int caller_ms = static_cast<int>(std::min<std::int64_t>((timeout_us + 999) / 1000, INT32_MAX));
        // -1 is poll's word for no limit and would win in std::min, so it is replaced, not
        // compared.
        timeout_ms = timeout_ms < 0 ? caller_ms : std::min(timeout_ms, caller_ms);
    }
    struct pollfd fds[2] = {{fd, static_cast<short>(events), 0}, {also, POLLIN, 0}};
    const int r = ::poll(fds, 2, timeout_ms);
    if (r < 0 && errno != EINTR) return false;
    // A hang-up or error counts as readable, so the caller reads from `also` and learns of it.
    if (readable && r > 0) *readable = (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    // Runs after a time-out too, since sd-bus ends overdue calls only while it is processed.
    return dispatch(bus_) >= 0;
}

}  // namespace korvel::platform::media
