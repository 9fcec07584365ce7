#pragma once
// Where the account service is: the built-in HTTPS address, or the one
// `KORVEL_ACCOUNT_URL` names. A named address must parse as an absolute URL without user
// information, query or fragment, and must be https unless its host is this machine's
// loopback (tests run the service there); any other value is refused with a sentence and
// the built-in address stays.

#include <optional>
#include <string>

#include <QUrl>

namespace korvel::app {

struct AccountAddress {
    static constexpr const char* kBuiltIn = "https://account.korvel.app/";

    // The address for the environment's value (none: the built-in one) and, when the value
    // was refused, why.
    struct Chosen {
        QUrl base;
        std::optional<std::string> refused;
    };
    static Chosen choose(const std::optional<std::string>& value);
    // The path joined to the base's path with one slash.
    static QUrl join(const QUrl& base, const std::string& path);
};

}  // namespace korvel::app
