// Pairing a phone with the code or a link, joining as a guest, and the application's
// routes that open and close the pairing window and make links.

#include <algorithm>
#include <stdexcept>

#include "zov/support/quoted.h"
#include "zov/support/random_hex.h"
#include "zov/services/remote/remote.h"
#include "zov/remote/secrets.h"
#include "zov/http/reply.h"

namespace zov::remote {
namespace json = korvel::json;

namespace {

// Shared by the three phone routes that read through `small_body`: pairing, making a link and
// joining as a guest.
constexpr std::size_t kPairBodyBytes = 4096;
constexpr std::string_view kNotRunning = "the remote isn't running: turn it on first";
constexpr std::string_view kLinkGone = "that link has expired or was already used: make a new one";

// Answers a pairing with the phone's record. A `secret` means the browser gets a new cookie,
// lasting as long as its role allows; without one no cookie header goes out and the browser keeps
// the cookie it has. `no-store` matters because the reply can carry the secret itself.
void paired_reply(request::Request request, const std::optional<std::string>& secret, const Phone& phone) {
    request::Reply reply;
    reply.status = 200;
    reply.headers = {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}};
    if (secret)
        reply.headers.push_back(
            {"Set-Cookie", set_cookie(*secret, request.secure(), phone.role == Role::Guest ? kGuestSeconds : kMemberCookieSeconds)});
    reply.body = json::write(phone.paired());
    std::move(request).respond(std::move(reply));
}

// A missing header becomes empty text, so callers can hand the result to `device_name` without a
// check.
std::string user_agent(const request::Request& request) {
    const std::string* agent = request.header("User-Agent");
    return agent ? *agent : std::string();
}

// The body as at most `limit` bytes; a refusal when it cannot be read.
std::variant<std::string, StatusText> small_body(request::Request& request) {
    auto body = request.read_body(kPairBodyBytes);
    if (body.error) return StatusText{400, "read body: " + *body.error};
    return std::move(body.bytes);
}

// A null counts as not given, the same as leaving the key out, so `{"code": null, "token": "x"}`
// reads as a token alone.
std::optional<std::string> optional_text(const json::Value& value, std::string_view key) {
    if (value.is_null()) return std::nullopt;
    return json::to_string(value, key);
}

// {"code": text or null, "token": text or null}, or [code, token].
std::pair<std::optional<std::string>, std::optional<std::string>> read_pair_body(std::string_view bytes) {
    json::Value value = json::parse(bytes);
    // The array form needs both places filled, with null for the absent one: `["1234", null]` is a
    // code without a token, while `["1234"]` is refused with "invalid length 1".
    if (value.is_array()) {
        if (value.size() != 2) throw json::Error("invalid length " + std::to_string(value.size()) + ", expected struct Body with 2 elements");
        return {optional_text(value[0], "code"), optional_text(value[1], "token")};
    }
    json::expect_object(value, "struct Body");
    std::pair<std::optional<std::string>, std::optional<std::string>> out;
    // Unknown keys are refused, but missing ones are not: `{}` comes back as two empty values, and
    // `pair_phone` turns that down.
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (it.key() == "code") out.first = optional_text(it.value(), "code");
        else if (it.key() == "token") out.second = optional_text(it.value(), "token");
        else throw json::Error("unknown field `" + it.key() + "`, expected `code` or `token`");
    }
    return out;
}

// Unlike the pairing body, the one field here is required. Both forms are taken: `["x"]` and
// `{"invite": "x"}` give the same token.
std::string read_invite_token(std::string_view bytes) {
    json::Value value = json::parse(bytes);
    if (value.is_array()) {
        if (value.size() != 1) throw json::Error("invalid length " + std::to_string(value.size()) + ", expected struct Body with 1 element");
        return json::to_string(value[0], "invite");
    }
    json::expect_object(value, "struct Body");
    for (auto it = value.begin(); it != value.end(); ++it)
        if (it.key() != "invite") throw json::Error("unknown field `" + it.key() + "`, expected `invite`");
    return json::to_string(json::need(value, "invite"), "invite");
}

// Returns a copy, since `find` points into the local `settings`, which ends with this call. It
// takes the store lock itself, so callers come here without holding it.
std::optional<Phone> stored_phone(Remote& remote, std::string_view id) {
    auto store = remote.store.lock();
    const Settings settings = settings_of(*store);
    if (const Phone* phone = settings.find(id)) return *phone;
    return std::nullopt;
}

// A new cookie secret and phone id, or the entropy source's failure.
struct Drawn {
    std::string secret;
    std::string id;
};
// Both values are drawn before any store write begins, so a failure here leaves the phones as they
// were.
std::variant<Drawn, StatusText> draw_secret_and_id() {
    try {
        Drawn drawn;
        drawn.secret = random_hex(16);
        drawn.id = random_hex(8);
        return drawn;
    } catch (const std::exception& e) {
        return StatusText{500, e.what()};
    }
}

// The code is compared as text, so leading zeros count: "0042" passes and "42" does not.
bool four_digits(const std::string& code) {
    return code.size() == 4 && std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The store write of pairing by code: the browser's member phone gets the new secret, or
// a new member is appended; a guest record the browser held goes.
std::variant<Phone, StatusText> pair_by_code(Remote& remote, bool secure, const std::string& secret,
                                             const std::string& new_id, const std::optional<std::string>& cookie,
                                             const std::string& base) {
    // The plain secret goes to the browser alone; the phone's record gets this hash.
    const std::string hash = secret_sha256(secret, secure);
    Phone result;
    Routed written = write_settings(remote, [&](Settings& next, Store&) -> Routed {
        const std::uint64_t now = now_seconds();
        next.purge(now);
        Phone* phone = nullptr;
        if (cookie) {
            // Guests are erased before any pointer into `phones` is taken, because erasing moves
            // the elements that follow and would leave such a pointer on the wrong phone.
            std::erase_if(next.phones, [&](const Phone& p) { return p.role == Role::Guest && p.holds(*cookie); });
            for (Phone& p : next.phones)
                if (p.role == Role::Member && p.holds(*cookie)) {
                    phone = &p;
                    break;
                }
            // A browser that is already a member gets a new key on its existing record, so
            // entering the code again adds no second phone.
            if (phone) phone->rekey(*cookie, hash);
        }
        if (!phone) {
            Phone fresh;
            fresh.id = new_id;
            // The name is chosen before `fresh` joins the list, so it is compared with the other
            // phones and not with itself.
            fresh.name = unique_name(base, next.phones, Role::Member);
            fresh.paired_at = now;
            fresh.secret_sha256 = hash;
            next.phones.push_back(std::move(fresh));
            // Taken after `push_back`, which may move the whole list to new storage.
            phone = &next.phones.back();
        }
        phone->last_seen = now;
        // Copied out here because `phone` points into the settings being written, which are gone
        // once the write returns.
        result = *phone;
        return json::Value();
    });
    if (auto* failure = std::get_if<StatusText>(&written)) return *failure;
    return result;
}

// Runs one attempt at the code. The text is checked first, so a malformed code is refused without
// reaching `attempt` and uses up no try. A right code then leads to a new secret, the store write
// and the reply.
void pair_by_code_route(Remote& remote, request::Request request, const std::string& attempt) {
    if (!four_digits(attempt)) return respond(std::move(request), StatusText{400, "the code is four digits"});
    CodeOutcome outcome;
    try {
        // Held for the attempt alone: the lock order puts the store lock before `code_lock`, so
        // the store write and the status further down must run after this is released.
        std::lock_guard guard(remote.code_lock);
        outcome = remote.code.attempt(attempt, now_seconds());
    } catch (const std::exception& e) {
        return respond(std::move(request), StatusText{500, e.what()});
    }
    switch (outcome.kind) {
    case CodeOutcome::Closed:
        return respond(std::move(request), StatusText{403, "Pairing is closed: open Settings > Remote on the computer."});
    case CodeOutcome::Locked:
        // Attempts on a window that is already locked get the same answer, but the status goes out
        // just for the attempt that locked it.
        if (outcome.caused) send_remote(remote);
        return respond(std::move(request),
                       StatusText{429, "Too many wrong codes. Pairing is closed: open Settings > Remote on the computer for a new code."});
    case CodeOutcome::Wrong:
        // The application hears of each wrong try, and the phone gets the tries left both in the
        // sentence and as a number.
        send_remote(remote);
        return respond_json(std::move(request), 401,
                            json::Value{{"error", wrong_code_sentence(outcome.tries_left)}, {"remaining", outcome.tries_left}},
                            std::nullopt);
    case CodeOutcome::Right: break;
    }
    // The cookie and the agent are read now, while `request` is still whole; replying moves it
    // away.
    auto cookie = cookie_hash(request.headers(), request.secure());
    const std::string base = device_name(user_agent(request));
    auto drawn = draw_secret_and_id();
    if (auto* failure = std::get_if<StatusText>(&drawn)) {
        // The code has been accepted by this point, so the status is sent even though the pairing
        // ends in a failure.
        send_remote(remote);
        return respond(std::move(request), *failure);
    }
    const Drawn& fresh = std::get<Drawn>(drawn);
    auto paired = pair_by_code(remote, request.secure(), fresh.secret, fresh.id, cookie, base);
    // Sent before the result is looked at, so the application gets the status whether the store
    // write succeeded or not.
    send_remote(remote);
    if (auto* failure = std::get_if<StatusText>(&paired)) return respond(std::move(request), *failure);
    paired_reply(std::move(request), fresh.secret, std::get<Phone>(paired));
}

// Pairs a browser through a link. It joins the record of the phone that made the link instead of
// getting one of its own, so both browsers then share one id and name.
void pair_by_link_route(Remote& remote, request::Request request, const std::string& token) {
    const bool secure = request.secure();
    std::optional<std::string> maker;
    {
        std::lock_guard guard(remote.pairings_lock);
        // Looks the link up without using it, so that its maker can open it and leave it good for
        // the other browser.
        maker = remote.pairings.find(token, secure, std::chrono::steady_clock::now());
    }
    if (!maker) return respond(std::move(request), StatusText{401, std::string(kLinkGone)});
    // The browser that made the link opening it: its own record, no new cookie.
    auto who = caller(remote, request);
    // If the maker's record vanished after `caller` read it, this falls through, and the store
    // write below refuses with its own sentence.
    if (auto* known = std::get_if<Caller>(&who); known && known->id == *maker)
        if (auto own = stored_phone(remote, *maker)) return paired_reply(std::move(request), std::nullopt, *own);
    {
        std::lock_guard guard(remote.pairings_lock);
        // This decides who gets the link. Two requests can both pass the lookup above, but `take`
        // runs under the lock and the one that finds the link gone is refused. Failures after this
        // point do not put the link back.
        if (!remote.pairings.take(token, secure, std::chrono::steady_clock::now()))
            return respond(std::move(request), StatusText{401, std::string(kLinkGone)});
    }
    auto cookie = cookie_hash(request.headers(), secure);
    std::string secret;
    try {
        secret = random_hex(16);
    } catch (const std::exception& e) {
        return respond(std::move(request), StatusText{500, e.what()});
    }
    const std::string hash = secret_sha256(secret, secure);
    Phone result;
    Routed written = write_settings(remote, [&](Settings& next, Store&) -> Routed {
        Phone* phone = nullptr;
        // The maker is looked up again in the copy being written, because it may have been
        // unpaired after making the link. Refusing here leaves the store unchanged.
        for (Phone& p : next.phones)
            if (p.role == Role::Member && p.id == *maker) {
                phone = &p;
                break;
            }
        if (!phone) return StatusText{401, "the phone that made this link was unpaired: pair it again in korvel"};
        phone->last_seen = now_seconds();
        // The browser's current hash is passed just when this record holds it. A cookie belonging
        // to some other phone counts as none, and that phone's record is not touched.
        if (cookie && phone->holds(*cookie)) phone->rekey(*cookie, hash);
        else phone->rekey(std::nullopt, hash);
        result = *phone;
        return json::Value();
    });
    if (auto* failure = std::get_if<StatusText>(&written)) return respond(std::move(request), *failure);
    send_remote(remote);
    paired_reply(std::move(request), secret, result);
}

}  // namespace

Routed open_pairing(Remote& remote) {
    // Port 0 stands for no running listener, so there would be nothing for a phone to reach.
    if (remote.listener_port.load() == 0) return StatusText{409, std::string(kNotRunning)};
    json::Value record;
    try {
        std::lock_guard guard(remote.code_lock);
        const std::uint64_t now = now_seconds();
        remote.code.open_window(now);
        // Read under the same lock and with the same `now` as the opening, so the record returned
        // describes the window just opened and not a later change.
        record = remote.code.public_record(now);
    } catch (const std::exception& e) {
        return StatusText{500, e.what()};
    }
    send_remote(remote);
    return record;
}

Routed close_pairing(Remote& remote) {
    json::Value record;
    {
        std::lock_guard guard(remote.code_lock);
        // Closing needs no running listener, and closing a window that is already closed changes
        // nothing.
        remote.code.open_until.reset();
        record = remote.code.public_record(now_seconds());
    }
    send_remote(remote);
    return record;
}

Routed start_pairing_as(Remote& remote, std::string_view id) {
    // A guest's id gets the same 404 as an unknown one: links add browsers to member phones.
    if (!is_member(remote.store, id)) return StatusText{404, "no phone " + quote(id)};
    if (remote.listener_port.load() == 0) return StatusText{409, std::string(kNotRunning)};
    json::Value info = remote_info(remote);
    if (!info["url_base"].is_string()) return StatusText{409, "HTTPS isn't ready yet: see Settings > Remote"};
    const std::string base = info["url_base"].get<std::string>();
    const bool secure = base.rfind("https://", 0) == 0;
    std::string token;
    try {
        token = random_hex(16);
    } catch (const std::exception& e) {
        return StatusText{500, e.what()};
    }
    {
        std::lock_guard guard(remote.pairings_lock);
        remote.pairings.add(token, std::string(id), secure, std::chrono::steady_clock::now());
    }
    // The token follows `#`, a part browsers keep out of the request for the page; it reaches the
    // server in the body of the pairing request. The link's own lifetime runs on the steady clock,
    // while `expires_at` is wall-clock time for display.
    return json::Value{{"expires_at", now_seconds() + kPairingWindowSeconds}, {"url", base + "/#t=" + token}};
}

void pair_phone(Remote& remote, request::Request request) {
    auto body = small_body(request);
    if (auto* failure = std::get_if<StatusText>(&body)) return respond(std::move(request), *failure);
    std::pair<std::optional<std::string>, std::optional<std::string>> parsed;
    try {
        parsed = read_pair_body(std::get<std::string>(body));
    } catch (const json::Error& e) {
        return respond(std::move(request), StatusText{400, std::string("invalid JSON: ") + e.what()});
    }
    auto& [code, token] = parsed;
    // Equal means both or neither: `{}` compares false with false and a body with both compares
    // true with true, and each is refused. Past this line exactly one is set, so the last call can
    // read `token` unchecked.
    if (code.has_value() == token.has_value()) return respond(std::move(request), StatusText{400, "send the code or a link's token"});
    if (code) return pair_by_code_route(remote, std::move(request), *code);
    pair_by_link_route(remote, std::move(request), *token);
}

void link_phone(Remote& remote, request::Request request, const std::string& caller_id) {
    // The content is not used, but a body that cannot be read still ends the request before a link
    // is made.
    auto body = small_body(request);
    if (auto* failure = std::get_if<StatusText>(&body)) return respond(std::move(request), *failure);
    std::string token;
    try {
        token = random_hex(16);
    } catch (const std::exception& e) {
        return respond(std::move(request), StatusText{500, e.what()});
    }
    {
        std::lock_guard guard(remote.pairings_lock);
        // `caller_id` becomes the maker that `pair_by_link_route` looks for. The link takes this
        // request's scheme, so it must be opened over the same one.
        remote.pairings.add(token, caller_id, request.secure(), std::chrono::steady_clock::now());
    }
    respond(std::move(request), json::Value{{"expires_at", now_seconds() + kPairingWindowSeconds}, {"token", token}});
}

void pair_guest(Remote& remote, request::Request request) {
    auto body = small_body(request);
    if (auto* failure = std::get_if<StatusText>(&body)) return respond(std::move(request), *failure);
    std::string token;
    try {
        token = read_invite_token(std::get<std::string>(body));
    } catch (const json::Error& e) {
        return respond(std::move(request), StatusText{400, std::string("invalid JSON: ") + e.what()});
    }
    const bool secure = request.secure();
    std::optional<Level> level;
    std::string invite;  // its hash
    {
        // The level and hash are copied out because `found` points into `settings`. The block also
        // lets go of the store lock before `caller`, which takes it again.
        auto store = remote.store.lock();
        const Settings settings = settings_of(*store);
        if (const Invite* found = settings.invite_for(token, secure, now_seconds())) {
            level = found->level;
            invite = found->sha256;
        }
    }
    if (!level) return respond(std::move(request), StatusText{401, "That invite has ended: ask for a new one."});
    std::optional<std::string> renewing;
    auto who = caller(remote, request);
    if (auto* known = std::get_if<Caller>(&who)) {
        if (known->role == Role::Member) {
            // A member who opens an invite stays a member: it gets its own record back, with no
            // new cookie, and the invite's count is untouched.
            if (auto own = stored_phone(remote, known->id)) return paired_reply(std::move(request), std::nullopt, *own);
        } else {
            // A guest coming back has its record renewed instead of taking another place.
            renewing = known->id;
        }
    }
    const std::string base = device_name(user_agent(request));
    auto drawn = draw_secret_and_id();
    if (auto* failure = std::get_if<StatusText>(&drawn)) return respond(std::move(request), *failure);
    const std::string secret = std::get<Drawn>(drawn).secret;
    const std::string id = std::get<Drawn>(drawn).id;
    const std::string hash = secret_sha256(secret, secure);
    Phone result;
    Routed written = write_settings(remote, [&](Settings& next, Store&) -> Routed {
        const std::uint64_t now = now_seconds();
        // Purging first frees the places of guests whose time is up before the limit is checked.
        next.purge(now);
        // A renewing guest may itself have been purged or removed since it was identified; it then
        // counts as new and must pass the limits below.
        Phone* phone = renewing ? next.find(*renewing) : nullptr;
        if (!phone) {
            // A new guest takes a place of the invite's and of all guests'.
            if (next.guests(now).size() >= kMaxGuests) return StatusText{409, std::string(kGuestsFull)};
            // The count is the invite's own, saved with it: a restart lets in no more.
            auto live = std::find_if(next.invites.begin(), next.invites.end(), [&](const Invite& i) { return i.sha256 == invite; });
            if (live == next.invites.end()) return StatusText{401, "That invite has ended: ask for a new one."};
            if (live->joined >= kMaxGuestsPerInvite) return StatusText{409, std::string(kInviteFull)};
            // Raised in the same write that appends the guest, so a failed save keeps neither. The
            // check above refuses at the limit, which keeps this from carrying the count past
            // `kMaxGuestsPerInvite`.
            ++live->joined;
            Phone fresh;
            fresh.id = id;
            fresh.name = unique_name(base, next.phones, Role::Guest);
            fresh.role = Role::Guest;
            next.phones.push_back(std::move(fresh));
            phone = &next.phones.back();
        }
        // Applied to new and renewed guests alike. The old hashes are replaced, so a renewed
        // guest's earlier cookie stops matching, and the level becomes that of the invite just
        // opened.
        phone->secret_sha256 = hash;
        phone->linked_sha256.clear();
        phone->paired_at = now;
        phone->last_seen = now;
        // The time starts over and is not added up: a guest renewing with an hour left gets
        // `kGuestSeconds` from now, not that plus the hour.
        phone->expires_at = now + kGuestSeconds;
        phone->level = *level;
        result = *phone;
        return json::Value();
    });
    if (auto* failure = std::get_if<StatusText>(&written)) return respond(std::move(request), *failure);
    send_remote(remote);
    paired_reply(std::move(request), secret, result);
}

}  // namespace zov::remote
