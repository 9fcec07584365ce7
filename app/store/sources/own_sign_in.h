#pragma once
// `OwnSignIn`: this computer's own sign-in to the streaming service that plays the
// phones' songs here, as Settings shows and changes it: the account while signed in,
// whether a sign-in waits for the browser, why the last one did not finish, and the two
// commands. Reads are observed. Main thread only.

#include <functional>
#include <optional>
#include <string>

namespace korvel::app {

struct OwnAccount {
    std::optional<std::string> name;  // the username
    std::optional<std::string> country;
    std::optional<std::string> email;
    bool operator==(const OwnAccount&) const = default;
};

// Apple Music as phones are told of it: whether the music services file sets it up, the
// storefront Apple confirmed, else why phones can't browse it here.
struct AppleForPhones {
    bool setUp = false;
    std::optional<std::string> storefront;
    std::string why;
    bool operator==(const AppleForPhones&) const = default;
};

struct OwnSignIn {
    std::function<std::optional<OwnAccount>()> account;
    std::function<bool()> signingIn;
    std::function<std::optional<std::string>()> problem;
    std::function<void()> signIn;
    std::function<void()> signOut;
};

}  // namespace korvel::app
