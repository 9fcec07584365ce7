#include "app/secrets/sessions.h"

#include <cmath>

#include "app/json/coding.h"
#include "app/support/log.h"

namespace korvel::app {
namespace {

// A waiting sign-in as kept: its end as seconds since 1970.
struct KeptSignIn {
    std::string verifier;
    double ends = 0;
    std::string email;
    bool signUp = false;
};

}  // namespace
}  // namespace korvel::app

namespace korvel::app::json {
template <>
struct KeyTable<User> {
    static constexpr auto keys = std::tuple{key("id", &User::id), key("email", &User::email)};
};
template <>
struct KeyTable<Saved> {
    static constexpr auto keys = std::tuple{key("token", &Saved::token), key("user", &Saved::user)};
};
template <>
struct KeyTable<KeptSignIn> {
    static constexpr auto keys = std::tuple{key("verifier", &KeptSignIn::verifier), key("ends", &KeptSignIn::ends),
                                            key("email", &KeptSignIn::email), key("signUp", &KeptSignIn::signUp)};
};
}  // namespace korvel::app::json

namespace korvel::app {
namespace {

using Clock = std::chrono::system_clock;

template <class T>
std::optional<T> decoded(const std::optional<std::string>& data) {
    if (!data) return std::nullopt;
    try {
        return json::decode<T>(*data);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

KeychainSessions::KeychainSessions(KeychainCalls calls, std::function<void(const AppMessage&)> tell)
    : calls_(calls),
      session_(kService, "session", "", calls, tell, "the saved session"),
      waiting_(kService, "sign-in", "", calls, tell, "the waiting sign-in") {}

std::optional<Saved> KeychainSessions::session() { return decoded<Saved>(session_.read()); }

void KeychainSessions::setSession(const std::optional<Saved>& saved) {
    session_.write(saved ? std::optional<std::string>(json::encode(*saved)) : std::nullopt);
}

std::optional<WaitingSignIn> KeychainSessions::waiting() {
    auto kept = decoded<KeptSignIn>(waiting_.read());
    if (!kept || !std::isfinite(kept->ends)) return std::nullopt;
    auto ends = Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kept->ends)));
    return WaitingSignIn{kept->verifier, ends, kept->email, kept->signUp};
}

void KeychainSessions::setWaiting(const std::optional<WaitingSignIn>& waiting) {
    if (!waiting) {
        waiting_.write(std::nullopt);
        return;
    }
    double ends = std::chrono::duration<double>(waiting->ends.time_since_epoch()).count();
    waiting_.write(json::encode(KeptSignIn{waiting->verifier, ends, waiting->email, waiting->signUp}));
}

bool KeychainSessions::end() {
    KeychainQuery query{kService, "session", std::nullopt, std::nullopt, false};
    if (!calls_.allowed("delete", query)) return false;
    KeychainStatus status = calls_.deleteFunction(query);
    if (status == kKeychainSuccess || status == kItemNotFound) return true;
    appLog("korvel: erasing the ended session from the Keychain: OSStatus " + std::to_string(status));
    return false;
}

}  // namespace korvel::app
