#pragma once
// What a phone's sign-in page handed back, as the daemon passes it on in its
// "login_finish" command: the service ("tidal" or "apple") and that service's own
// fields: TIDAL's authorisation state and code, Apple Music's sign-in id, the page's
// public key ("e") and the sealed user token ("c"). Every field but the service may be
// absent; one that is there must be a string. It is written with the service always
// and the others only when present.
//
// Printed (in logs and test output alike) as "LoginFinish(tidal)": what it carries is a
// secret while the sign-in is open and is never shown.

#include <optional>
#include <ostream>
#include <string>
#include <tuple>

#include "app/json/keys.h"

namespace korvel::app {

struct LoginFinish {
    std::string service;
    std::optional<std::string> state;
    std::optional<std::string> code;
    std::optional<std::string> id;
    std::optional<std::string> e;
    std::optional<std::string> c;
    bool operator==(const LoginFinish&) const = default;
};

std::string describe(const LoginFinish& finish);
std::ostream& operator<<(std::ostream& out, const LoginFinish& finish);

}  // namespace korvel::app

namespace korvel::app::json {

KORVEL_APP_KEYS(LoginFinish,
    key("service", &T::service), key("state", &T::state), key("code", &T::code), key("id", &T::id), key("e", &T::e),
    key("c", &T::c));

// Its reader and writer are compiled once, in login_finish.cpp.
extern template struct RecordCoding<LoginFinish>;

}  // namespace korvel::app::json
