// The daemon's side of a phone's music requests: its sign-ins on the computer, its browse
// pages and its sign-in steps, each relayed to the application's player.
#include "zov/services/remote/remote.h"
#include "zov/services/playback_service.h"
#include "zov/support/log.h"

namespace zov {

namespace {

namespace json = korvel::json;

const char* const kFromPhone = "Sign in from a paired phone.";

// The outcome is taken by value so that its JSON can be moved out. The refusal is tested first,
// which leaves `std::get` only the JSON case.
Routed routed(streaming::Outcome<json::Value> outcome) {
    if (auto* refusal = std::get_if<queue::Failure>(&outcome)) return as_status(*refusal);
    return std::move(std::get<json::Value>(outcome));
}

// An absent key and an empty value count as the same: "q=" asks for no more than leaving q out.
std::optional<std::string> nonempty(const std::map<std::string, std::string>& query, const char* key) {
    auto it = query.find(key);
    if (it == query.end() || it->second.empty()) return std::nullopt;
    return it->second;
}

std::string or_empty(const std::map<std::string, std::string>& query, const char* key) {
    auto it = query.find(key);
    return it == query.end() ? std::string() : it->second;
}

}  // namespace

// Takes the store lock itself; both callers here hold no lock when they ask. `found` points into
// the local `settings`, so that copy has to outlive it.
bool PlaybackService::mac_library(const std::string& phone) {
    auto guard = store_.lock();
    const remote::Settings settings = remote::settings_of(*guard);
    const remote::Phone* found = settings.find(phone);
    // Never for a stale id: a phone removed, or a guest whose time ran out.
    if (found == nullptr || found->expired(remote::now_seconds())) return false;
    // With guests allowed, the role no longer matters; otherwise only a member passes. An expired
    // phone was turned away above in either case.
    return settings.guests_browse_library || found->role == remote::Role::Member;
}

json::Value PlaybackService::streaming_me(const std::optional<std::string>& caller) {
    // Without a phone there are no sign-ins to ask the player for, and the library is open without
    // a check.
    if (!caller) return json::Value{{"apple", nullptr}, {"mac_library", true}, {"tidal", nullptr}};
    json::Value apple = nullptr, tidal = nullptr;
    auto held = player->accounts(*caller);
    if (auto* refusal = std::get_if<queue::Failure>(&held)) {
        // Any refusal leaves both sign-ins null and the answer still goes out with `mac_library`;
        // a 409 is merely kept out of the log.
        if (refusal->status != 409)
            log::line("zov: asking the player for a phone's logins: " + std::to_string(refusal->status) + " " +
                      refusal->message);
    } else {
        auto& accounts = std::get<json::Value>(held);
        apple = std::move(accounts["apple"]);
        tidal = std::move(accounts["tidal"]);
    }
    return json::Value{{"apple", std::move(apple)}, {"mac_library", mac_library(*caller)}, {"tidal", std::move(tidal)}};
}

Routed PlaybackService::browse(const std::map<std::string, std::string>& query, const std::optional<std::string>& caller) {
    const std::string kind = or_empty(query, "kind");
    const std::optional<std::string> id = nonempty(query, "id");
    std::optional<std::string> as;
    if (auto asked = nonempty(query, "as")) {
        // Only the word "me" is accepted and it becomes the caller's own id, so a request can't
        // name another phone's sign-in.
        if (*asked != "me") return StatusText{400, "as must be me"};
        if (!caller) return StatusText{400, kFromPhone};
        as = *caller;
    } else if (caller && streaming::mac_library(kind, id) && !mac_library(*caller)) {
        return StatusText{403, "The host's library is private."};
    }
    return routed(player->browse_as(or_empty(query, "service"), kind, id, nonempty(query, "q"), nonempty(query, "offset"), as));
}

Routed PlaybackService::login(std::string_view body, const std::optional<std::string>& caller, const std::string* host,
                              bool secure) {
    // The origin is worked out before the caller is checked, so a bad host is refused first,
    // whoever asks.
    auto origin = streaming::origin(host, secure);
    if (auto* refusal = std::get_if<queue::Failure>(&origin)) return as_status(*refusal);
    if (!caller) return StatusText{400, kFromPhone};
    const bool guest = remote::guest_level(store_, *caller).has_value();
    return routed(player->login(body, *caller, guest, std::get<std::string>(origin)));
}

Routed PlaybackService::finish_login(std::string_view body, const std::optional<std::string>& caller) {
    if (!caller) return StatusText{400, kFromPhone};
    const bool guest = remote::guest_level(store_, *caller).has_value();
    auto finished = player->finish_login(body, *caller, guest);
    if (auto* refusal = std::get_if<queue::Failure>(&finished)) return as_status(*refusal);
    // Pairing is checked after the player's answer because the phone can be removed during the
    // wait; a check made only beforehand would miss that and leave the sign-in behind.
    if (!remote::still_paired(store_, *caller)) {
        // A phone removed while it signed in keeps no sign-in.
        player->logout(*caller, std::nullopt);
        return StatusText{401, kUnpairedPhone};
    }
    return std::move(std::get<json::Value>(finished));
}

}  // namespace zov
