#pragma once
// A phone's Apple Music sign-in as it is kept in the keychain: the phone user's token
// (sent as "Music-User-Token" with every request made for that phone) and the
// storefront Apple named for it when the sign-in finished. Stored as {"token",
// "storefront"}, both strings and both required: a kept value short of either does not
// read.
//
// Printed (in logs and test output alike) as "AppleLogin(no)": its storefront only,
// never the token.

#include <ostream>
#include <string>
#include <tuple>

#include "app/json/keys.h"

namespace korvel::app {

struct AppleLogin {
    std::string token;
    std::string storefront;
    bool operator==(const AppleLogin&) const = default;
};

std::string describe(const AppleLogin& login);
std::ostream& operator<<(std::ostream& out, const AppleLogin& login);

}  // namespace korvel::app

namespace korvel::app::json {

KORVEL_APP_KEYS(AppleLogin, key("token", &T::token), key("storefront", &T::storefront));

// Its reader and writer are compiled once, in apple_login.cpp.
extern template struct RecordCoding<AppleLogin>;

}  // namespace korvel::app::json
