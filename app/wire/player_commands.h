#pragma once
// What the daemon asks of the application's player over its player stream: a page to
// browse ("browse") and a song to play now or next ("set", "append"), with the queued
// songs as the daemon keeps them. The application reads them and carries an entry's
// origin along without reading it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/json/coding.h"
#include "app/wire/browse.h"
#include "app/wire/login_finish.h"
#include "app/wire/streaming_search.h"

namespace korvel::app {

struct QueueOrigin {
    std::string kind;  // "album", "playlist", "artist", "song"
    std::optional<std::string> id;
    std::string title;
    std::int64_t index = 0;  // the song's place in it
    bool operator==(const QueueOrigin&) const = default;
};

struct QueueEntry {
    std::int64_t uid = 0;  // the daemon's number for it
    std::string service;   // "apple" or "tidal"
    std::string id;
    std::string title;
    std::string artist;
    std::optional<std::string> album;
    std::optional<std::string> artwork;
    std::optional<double> duration;  // seconds
    std::optional<QueueOrigin> from;
    bool operator==(const QueueEntry&) const = default;
};

struct PlayerBrowse {
    std::int64_t seq = 0;
    std::string service;
    std::string kind;
    std::optional<std::string> id;
    std::optional<std::string> q;
    std::optional<std::int64_t> offset;  // a section's `more` from an earlier page
    std::optional<std::vector<std::string>> ids;
    std::optional<std::string> as;  // the phone whose own sign-in browses
    bool operator==(const PlayerBrowse&) const = default;
};

struct PlayerFeed {
    std::int64_t seq = 0;
    QueueEntry entry;
    std::optional<std::vector<QueueEntry>> then;  // what follows it in the queue
    std::optional<std::string> pause;  // the service whose player played before ("set")
    bool operator==(const PlayerFeed&) const = default;
};

}  // namespace korvel::app

namespace korvel::app::json {

KORVEL_APP_KEYS(QueueOrigin,
    key("kind", &T::kind), key("id", &T::id), key("title", &T::title), key("index", &T::index));
KORVEL_APP_KEYS(QueueEntry,
    key("uid", &T::uid), key("service", &T::service), key("id", &T::id), key("title", &T::title),
    key("artist", &T::artist), key("album", &T::album), key("artwork", &T::artwork), key("duration", &T::duration),
    key("from", &T::from));
KORVEL_APP_KEYS(PlayerBrowse,
    key("seq", &T::seq), key("service", &T::service), key("kind", &T::kind), key("id", &T::id), key("q", &T::q),
    key("offset", &T::offset), key("ids", &T::ids), key("as", &T::as));
KORVEL_APP_KEYS(PlayerFeed,
    key("seq", &T::seq), key("entry", &T::entry), key("then", &T::then), key("pause", &T::pause));

}  // namespace korvel::app::json

namespace korvel::app {

struct PlayerSearch {
    std::int64_t seq = 0;
    std::optional<std::string> service;
    std::string q;
    bool operator==(const PlayerSearch&) const = default;
};
// A phone starts signing in to a service; `origin` is where the phone page was reached.
struct PlayerLogin {
    std::int64_t seq = 0;
    std::string service;
    std::string phone;
    bool guest = false;
    std::string origin;
    bool operator==(const PlayerLogin&) const = default;
};
// What the sign-in page gave back, as the daemon checked it.
struct PlayerLoginFinish {
    std::int64_t seq = 0;
    std::string phone;
    bool guest = false;
    LoginFinish finish;
    bool operator==(const PlayerLoginFinish&) const = default;
};
struct PlayerAccounts {
    std::int64_t seq = 0;
    std::string phone;
    bool operator==(const PlayerAccounts&) const = default;
};
// Notices, never answered.
struct PlayerLogout {
    std::string phone;
    std::optional<std::string> service;  // none: every service
    bool operator==(const PlayerLogout&) const = default;
};
struct PlayerPhones {
    std::vector<std::string> ids;  // the phones still paired
    bool operator==(const PlayerPhones&) const = default;
};
// The daemon asks for a playing song's catalogue album and artist (for presets by album
// and artist); `id` is the song's id on `service`.
struct PlayerIdentity {
    std::int64_t seq = 0;
    std::string service;
    std::string id;
    bool operator==(const PlayerIdentity&) const = default;
};
// Its answer: every member is written, null where nothing was found.
struct PlayerIdentityResult {
    std::optional<std::string> albumId;
    std::optional<std::string> artistId;
    std::optional<bool> compilation;
    bool operator==(const PlayerIdentityResult&) const = default;
};

// The one answer to a command: `seq` and exactly one other member, the command's
// success member or `error`, a sentence for the phone's user.
// The page a phone opens to sign in to a service through this computer.
struct StreamingLoginStart {
    std::string url;
    bool operator==(const StreamingLoginStart&) const = default;
};

// A phone's account with a service, as the phone shows it. Always written whole: each
// key absent is written as null.
struct StreamingAccount {
    std::optional<std::string> name;
    std::optional<std::string> country;
    std::optional<std::string> storefront;
    bool operator==(const StreamingAccount&) const = default;
};

// A phone's accounts: both keys always written, null for a service it isn't signed in to.
struct PhoneAccounts {
    std::optional<StreamingAccount> apple;
    std::optional<StreamingAccount> tidal;
    bool operator==(const PhoneAccounts&) const = default;
};

struct PlayerResult {
    std::int64_t seq = 0;
    std::optional<StreamingSearch> search;
    std::optional<BrowsePage> browse;
    std::optional<bool> played;
    std::optional<StreamingLoginStart> login;
    std::optional<StreamingAccount> account;  // the account just signed in to
    std::optional<PhoneAccounts> accounts;
    std::optional<PlayerIdentityResult> identity;
    std::optional<std::string> error;
    bool operator==(const PlayerResult&) const = default;
};

}  // namespace korvel::app

namespace korvel::app::json {

KORVEL_APP_KEYS(PlayerSearch, key("seq", &T::seq), key("service", &T::service), key("q", &T::q));
KORVEL_APP_KEYS(PlayerLogin,
    key("seq", &T::seq), key("service", &T::service), key("phone", &T::phone), key("guest", &T::guest),
    key("origin", &T::origin));
KORVEL_APP_KEYS(PlayerLoginFinish,
    key("seq", &T::seq), key("phone", &T::phone), key("guest", &T::guest), key("finish", &T::finish));
KORVEL_APP_KEYS(PlayerAccounts, key("seq", &T::seq), key("phone", &T::phone));
KORVEL_APP_KEYS(PlayerLogout, key("phone", &T::phone), key("service", &T::service));
KORVEL_APP_KEYS(PlayerPhones, key("ids", &T::ids));
KORVEL_APP_KEYS(PlayerIdentity, key("seq", &T::seq), key("service", &T::service), key("id", &T::id));
template <>
struct Coding<PlayerIdentityResult> {
    static PlayerIdentityResult read(const Value& v, const Path& path) {
        if (!v.is_object()) wrongKind(v, "an object", path);
        auto member = [&](const char* name) {
            auto it = v.find(name);
            return it == v.end() ? Value(nullptr) : *it;
        };
        return {json::read<std::optional<std::string>>(member("album_id"), path.member("album_id")),
                json::read<std::optional<std::string>>(member("artist_id"), path.member("artist_id")),
                json::read<std::optional<bool>>(member("compilation"), path.member("compilation"))};
    }
    static Value write(const PlayerIdentityResult& r, const Path& path) {
        Value out = Value::object();
        out["album_id"] = json::write(r.albumId, path.member("album_id"));
        out["artist_id"] = json::write(r.artistId, path.member("artist_id"));
        out["compilation"] = json::write(r.compilation, path.member("compilation"));
        return out;
    }
};
KORVEL_APP_KEYS(StreamingLoginStart, key("url", &T::url));
template <>
struct Coding<StreamingAccount> {
    static StreamingAccount read(const Value& v, const Path& path);
    static Value write(const StreamingAccount& account, const Path& path);
};
template <>
struct Coding<PhoneAccounts> {
    static PhoneAccounts read(const Value& v, const Path& path);
    static Value write(const PhoneAccounts& accounts, const Path& path);
};

KORVEL_APP_KEYS(PlayerResult,
    key("seq", &T::seq), key("search", &T::search), key("browse", &T::browse), key("played", &T::played),
    key("login", &T::login), key("account", &T::account), key("accounts", &T::accounts), key("identity", &T::identity),
    key("error", &T::error));

// Their readers and writers are compiled once, in player_commands.cpp.
extern template struct RecordCoding<QueueOrigin>;
extern template struct RecordCoding<QueueEntry>;
extern template struct RecordCoding<PlayerBrowse>;
extern template struct RecordCoding<PlayerFeed>;
extern template struct RecordCoding<PlayerSearch>;
extern template struct RecordCoding<PlayerLogin>;
extern template struct RecordCoding<PlayerLoginFinish>;
extern template struct RecordCoding<PlayerAccounts>;
extern template struct RecordCoding<PlayerLogout>;
extern template struct RecordCoding<PlayerPhones>;
extern template struct RecordCoding<PlayerIdentity>;
extern template struct RecordCoding<PlayerResult>;

}  // namespace korvel::app::json
