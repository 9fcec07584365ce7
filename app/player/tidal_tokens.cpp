/*
 * Converts TIDAL sign-in tokens to and from JSON and reads the reply of a token request. `encode`
 * and `decode` are a pair and must agree on keys and on the clock of `expires`. Malformed input
 * makes the two `decode` functions throw, while `decodeEarlier` answers none; the token store
 * relies on that difference, trying `decode` first and turning to `decodeEarlier` when it throws.
 */
#include "app/player/tidal_tokens.h"

#include <cmath>
#include <limits>

#include "base/json.h"

namespace korvel::app {

namespace {

using korvel::json::Value;

// A missing key and a null both read as none, which lets `encode` leave out the fields that aren't
// set.
std::optional<std::string> tokenText(const Value& object, const char* key) {
    const Value* v = korvel::json::find(object, key);
    if (v == nullptr || v->is_null()) return std::nullopt;
    return korvel::json::to_string(*v, key);
}

// Tokens of unknown expiry: good until refused (the year 2100).
constexpr double kUnknownExpiry = 3'124'137'600.0;

}  // namespace

// This clock counts seconds from an epoch `kFromUnixEpoch` after the Unix one, so its numbers
// can't be mixed with Unix times without that shift. Fractions of a second are kept.
TidalClock::time_point TidalClock::now() {
    const auto unix = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch());
    return time_point(unix - std::chrono::duration<double>(kFromUnixEpoch));
}

std::string TidalTokens::encode() const {
    Value v = Value::object();
    v["access"] = access;
    if (refresh) v["refresh"] = *refresh;
    // Written as the bare count on TidalClock, not as Unix time; `decode` puts it back on the same
    // clock unshifted.
    v["expires"] = expires.time_since_epoch().count();
    if (userID) v["userID"] = *userID;
    if (country) v["country"] = *country;
    if (username) v["username"] = *username;
    if (email) v["email"] = *email;
    return korvel::json::write(v);
}

TidalTokens TidalTokens::decode(std::string_view text) {
    const Value v = korvel::json::parse(text);
    korvel::json::expect_object(v, "TIDAL's tokens");
    TidalTokens t;
    // Only `access` and `expires` are required. Text in the earlier form names its token
    // differently, so it fails here.
    t.access = korvel::json::to_string(korvel::json::need(v, "access"), "access");
    t.refresh = tokenText(v, "refresh");
    const double expires = korvel::json::to_f64(korvel::json::need(v, "expires"), "expires");
    // A NaN compares false with every time and an infinite expiry never passes, so neither may get
    // into `expires`.
    if (!std::isfinite(expires)) throw korvel::json::Error("invalid value: `expires` is not a finite number");
    t.expires = TidalInstant(TidalClock::duration(expires));
    t.userID = tokenText(v, "userID");
    t.country = tokenText(v, "country");
    t.username = tokenText(v, "username");
    t.email = tokenText(v, "email");
    return t;
}

// Only a textual `access_token` is required. An empty refresh token counts as none, and the
// account adds just a country and a name where they are texts.
std::optional<TidalTokens> TidalTokens::decodeEarlier(std::string_view tokens, std::optional<std::string_view> account) {
    try {
        const Value v = korvel::json::parse(tokens);
        if (!v.is_object()) return std::nullopt;
        const Value* access = korvel::json::find(v, "access_token");
        if (access == nullptr || !access->is_string()) return std::nullopt;
        TidalTokens t;
        t.access = access->get<std::string>();
        if (const Value* refresh = korvel::json::find(v, "refresh_token");
            refresh != nullptr && refresh->is_string() && !refresh->get_ref<const std::string&>().empty())
            t.refresh = refresh->get<std::string>();
        // No expiry is read from this form, so the tokens get the far-off one, counted on
        // TidalClock like any other.
        t.expires = TidalInstant(TidalClock::duration(kUnknownExpiry));
        if (account) {
            // A try of its own: without it, a broken account text would reach the outer handler
            // and cost the sign-in its readable tokens.
            try {
                const Value a = korvel::json::parse(*account);
                if (a.is_object()) {
                    if (const Value* c = korvel::json::find(a, "country"); c != nullptr && c->is_string())
                        t.country = c->get<std::string>();
                    if (const Value* n = korvel::json::find(a, "name"); n != nullptr && n->is_string())
                        t.username = n->get<std::string>();
                }
            } catch (const korvel::json::Error&) {
                // An unreadable account leaves the tokens without one.
            }
        }
        return t;
    } catch (const korvel::json::Error&) {
        return std::nullopt;
    }
}

// A reply needs only `access_token`. Without `expires_in`, or with a null, `expiresIn` keeps its
// default.
TidalTokenReply TidalTokenReply::decode(std::string_view body) {
    const Value v = korvel::json::parse(body);
    korvel::json::expect_object(v, "a token reply");
    TidalTokenReply r;
    r.accessToken = korvel::json::to_string(korvel::json::need(v, "access_token"), "access_token");
    r.refreshToken = tokenText(v, "refresh_token");
    if (const Value* e = korvel::json::find(v, "expires_in"); e != nullptr && !e->is_null()) {
        r.expiresIn = korvel::json::to_f64(*e, "expires_in");
        if (!std::isfinite(r.expiresIn)) throw korvel::json::Error("invalid value: `expires_in` is not a finite number");
    }
    // The id may come as text or as a whole number: 12345 and "12345" give the same text. Unsigned
    // is tested before signed so that values above the signed 64-bit range stay intact; any other
    // kind leaves `userId` untouched.
    if (const Value* u = korvel::json::find(v, "user_id"); u != nullptr) {
        if (u->is_string()) r.userId = u->get<std::string>();
        else if (u->is_number_unsigned()) r.userId = std::to_string(u->get<std::uint64_t>());
        else if (u->is_number_integer()) r.userId = std::to_string(u->get<std::int64_t>());
    }
    return r;
}

}  // namespace korvel::app
