#pragma once
// What the application keeps of one TIDAL sign-in (this computer's own, or a phone's),
// and the token endpoint's reply it is made from. Tokens are secrets: never logged.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::app {

// The wall clock counted in seconds (with fraction) since 2001-01-01 00:00:00 UTC, the
// form kept expiries are written in, so that one reads back exactly.
struct TidalClock {
    using rep = double;
    using period = std::ratio<1>;
    using duration = std::chrono::duration<double>;
    using time_point = std::chrono::time_point<TidalClock>;
    static constexpr bool is_steady = false;
    static constexpr std::chrono::seconds kFromUnixEpoch{978'307'200};
    static time_point now();
};
using TidalInstant = TidalClock::time_point;

struct TidalTokens {
    std::string access;  // the bearer token
    std::optional<std::string> refresh;
    TidalInstant expires;  // the access token is no longer good after this
    std::optional<std::string> userID;
    std::optional<std::string> country;  // sent as "countryCode" with every request
    std::optional<std::string> username;
    std::optional<std::string> email;
    bool operator==(const TidalTokens&) const = default;

    // {"access", "refresh", "expires", "userID", "country", "username", "email"}; the
    // expiry in seconds (with fraction) since 2001-01-01 00:00:00 UTC, absent members
    // left out.
    std::string encode() const;
    // The form above; throws korvel::json::Error when it isn't (no "access" or
    // "expires", a member of the wrong type).
    static TidalTokens decode(std::string_view text);
    // The form kept before the expiry and the account were kept with the tokens:
    // {"access_token", "refresh_token"}, the account's {"name", "country"} kept beside
    // them. Its expiry is unknown, so the tokens count as good until the service
    // refuses them. None when `tokens` isn't that form.
    static std::optional<TidalTokens> decodeEarlier(std::string_view tokens, std::optional<std::string_view> account);
};

// The token endpoint's JSON body.
struct TidalTokenReply {
    std::string accessToken;
    std::optional<std::string> refreshToken;
    double expiresIn = 0;  // seconds; 0 when not given
    std::optional<std::string> userId;
    // Throws korvel::json::Error without a text "access_token", or with a
    // "refresh_token" or "expires_in" of the wrong type. "user_id" is taken as text, or
    // as the decimal text of an integer; any other type is no user id.
    static TidalTokenReply decode(std::string_view body);
};

}  // namespace korvel::app
