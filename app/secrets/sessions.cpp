/*
 * Keeps the account session and the waiting e-mail sign-in as JSON text in two keychain items, and
 * reads anything malformed as none. Ending a session first sets a mark in the defaults and then
 * erases the item; while the mark stands, session() answers none whatever the keychain holds. Only
 * a successful save of a new session lifts the mark.
 */
#include "app/secrets/sessions.h"

#include <cmath>

#include "app/support/log.h"
#include "app/support/reference_date.h"

namespace korvel::app {
namespace {

using Json = nlohmann::json;

constexpr const char* kEndedMark = "accountSessionEnded";

std::optional<Json> parsed(const std::optional<std::string>& data) {
    if (!data) return std::nullopt;
    // With exceptions turned off, broken JSON comes back as a discarded value, so it reads as none
    // and is not logged.
    Json value = Json::parse(*data, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

void logUnreadable(const char* named, const std::exception& e) {
    appLog(std::string("korvel: reading ") + named + " from the keyring: " + e.what());
}

}  // namespace

Async<void> SessionStore::load() {
    // Resolves at once, for stores with nothing to fetch beforehand.
    return Async<void>([](Completion<void> done, Executor&) -> Async<void>::Abort {
        done.resolve();
        return nullptr;
    });
}

KeychainSessions::KeychainSessions(KeychainCalls calls, std::function<void(const AppMessage&)> tell,
                                   std::shared_ptr<Defaults> marks)
    : calls_(calls),
      session_(kService, "session", "", calls, tell, "the session"),
      waiting_(kService, "sign-in", "", calls, tell, "the waiting sign-in"),
      marks_(marks ? std::move(marks) : std::make_shared<MemoryDefaults>()) {}

std::optional<Saved> KeychainSessions::session() {
    if (marks_->boolean(kEndedMark).value_or(false)) {
        // Each call tries the erasure again until one succeeds. erased_ starts false in a new
        // process, so a mark left from an earlier run leads to one more try.
        if (!erased_) erased_ = erase();
        return std::nullopt;
    }
    auto value = parsed(session_.read());
    if (!value) return std::nullopt;
    try {
        // at() throws on a missing field or a value that is no object; the handler below logs that
        // and answers none.
        const Json& token = value->at("token");
        if (!token.is_string()) return std::nullopt;
        return Saved{token.get<std::string>(), account_wire::keptUser(value->at("user"))};
    } catch (const std::exception& e) {
        logUnreadable("the saved session", e);
        return std::nullopt;
    }
}

void KeychainSessions::setSession(const std::optional<Saved>& saved) {
    std::optional<std::string> data;
    if (saved) data = Json{{"token", saved->token}, {"user", account_wire::kept(saved->user)}}.dump();
    bool ok = session_.write(data);
    // The mark is lifted only after the write succeeded; lifted earlier, a failed write would
    // bring the ended session back. Saving none leaves the mark standing.
    if (ok && saved && marks_->boolean(kEndedMark).value_or(false)) {
        marks_->set(kEndedMark, false);
        // Lets the next end() start anew, since a new item is now there to erase.
        erased_ = false;
    }
}

std::optional<WaitingSignIn> KeychainSessions::waiting() {
    auto value = parsed(waiting_.read());
    if (!value) return std::nullopt;
    try {
        const Json& ends = value->at("endsAt");
        if (!ends.is_number() || !std::isfinite(ends.get<double>())) return std::nullopt;
        WaitingSignIn w;
        w.verifier = value->at("verifier").get<std::string>();
        w.email = value->at("email").get<std::string>();
        w.endsAt = fromReference(ends.get<double>());
        // An absent or null "signUp" both mean a sign-in to an existing account.
        if (auto it = value->find("signUp"); it != value->end() && !it->is_null())
            w.signUp = account_wire::keptSignUp(*it);
        return w;
    } catch (const std::exception& e) {
        logUnreadable("the waiting sign-in", e);
        return std::nullopt;
    }
}

void KeychainSessions::setWaiting(const std::optional<WaitingSignIn>& waiting) {
    if (!waiting) {
        waiting_.write(std::nullopt);
        return;
    }
    double ends = secondsSinceReference(waiting->endsAt);
    Json value{{"verifier", waiting->verifier}, {"endsAt", ends}, {"email", waiting->email}};
    if (waiting->signUp) value["signUp"] = account_wire::kept(*waiting->signUp);
    waiting_.write(value.dump());
}

bool KeychainSessions::erase() {
    KeychainQuery query{kService, "session", std::nullopt, std::nullopt, false};
    if (!calls_.allowed("delete", query)) return true;
    KeychainStatus status = calls_.deleteFunction(query);
    // An item that was not there counts as erased, so session() stops retrying.
    if (status == kKeychainSuccess || status == kItemNotFound) return true;
    appLog("korvel: erasing the ended session from the keyring: " + keychainStatusText(status));
    return false;
}

bool KeychainSessions::end() {
    // Marked before erasing: if the keyring refuses or the process stops in between, the session
    // still reads as ended.
    marks_->set(kEndedMark, true);
    erased_ = erase();
    return erased_;
}

}  // namespace korvel::app
