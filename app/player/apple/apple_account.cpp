/*
 * Keeps this computer's own Apple Music sign-in: the tokens in the secret store, and the account
 * derived from them. Signing in opens a page made with an id and a secret; the link that comes
 * back is offered to the waiting sign-in by its id, and a task then finishes it and stores the
 * tokens. That task carries a turn number, checked after the request, so that an outdated answer
 * stores nothing. Signing out clears both the store and the account.
 */
#include "app/player/apple/apple_account.h"

#include <QUrlQuery>

#include "app/json/coding.h"
#include "app/player/apple/apple_login.h"
#include "app/player/shown_sign_in.h"
#include "app/redaction/failure_note.h"
#include "app/secrets/phone_sign_ins.h"
#include "app/support/log.h"

namespace korvel::app {

namespace {

constexpr std::size_t kMaxLink = 4096;  // a link longer than this is no sign-in's

std::optional<OwnAccount> keptIn(SecretStore* own) {
    const auto kept = own ? own->read("tokens") : std::nullopt;
    if (!kept) return std::nullopt;
    try {
        const AppleLogin login = json::decode<AppleLogin>(*kept);
        // An entry without a token, like an unreadable one, counts as not signed in; an invalid
        // storefront only leaves the country out.
        if (login.token.empty()) return std::nullopt;
        OwnAccount out;
        if (AppleMusic::isStorefront(login.storefront)) out.country = login.storefront;
        return out;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The finish's items, from the fragment the page returns with (or a query, as some link
// handlers move it there).
LoginFinish finishIn(const QUrl& link) {
    // Split while still encoded and decoded item by item, so that a %26 inside a value isn't taken
    // for a separator.
    const QUrlQuery items(link.hasFragment() ? link.fragment(QUrl::FullyEncoded) : link.query(QUrl::FullyEncoded));
    const auto item = [&](const char* key) -> std::optional<std::string> {
        if (!items.hasQueryItem(key)) return std::nullopt;
        return items.queryItemValue(key, QUrl::FullyDecoded).toStdString();
    };
    LoginFinish out;
    out.service = "apple";
    out.id = item("id");
    out.e = item("e");
    out.c = item("c");
    return out;
}

}  // namespace

AppleAccount::AppleAccount(std::shared_ptr<AppleMusic> music, std::shared_ptr<SecretStore> own, Executor& main)
    : music_(std::move(music)), own_(std::move(own)), main_(main) {
    account_.set(keptIn(own_.get()));
}

AppleAccount::~AppleAccount() = default;

std::optional<OwnAccount> AppleAccount::account() {
    if (auto shown = account_.get()) return shown;
    // A keyring that answered only after the start.
    return keptIn(own_.get());
}

void AppleAccount::signIn() {
    // A second request while one sign-in waits does nothing, so the page already open keeps its
    // id.
    if (wait_.waits()) return;
    std::string secret;
    try {
        secret = music_->signInSecret();
    } catch (const std::exception& e) {
        wait_.setProblem(std::string(e.what()));
        return;
    }
    std::string id = PhoneSignIns::loginID();
    // The page needs both strings, so it is made before they are moved away.
    const QUrl page(QString::fromStdString(music_->signInPage(id, secret, kReturn)));
    wait_.begin(std::move(id), std::move(secret), page, open, kCouldNotOpen);
}

bool AppleAccount::finish(const QUrl& link) {
    if (link.scheme() != "korvel" || link.host() != "apple") return false;
    const LoginFinish back = finishIn(link);
    // An overlong link is not offered to the wait, so it can't use up the sign-in in progress. The
    // answer is still true, because the link was an Apple one and needs no other handler.
    const bool whole = link.toString(QUrl::FullyEncoded).size() <= static_cast<qsizetype>(kMaxLink);
    const std::optional<SignInWait::Waiting> taken = whole ? wait_.take(back.id) : std::nullopt;
    if (!taken) {
        appLog("korvel: an Apple Music sign-in link came that no sign-in from this computer waited for; ignored");
        return true;
    }
    wait_.finishing(opening(taken->secret, back, taken->turn));
    return true;
}

Task<void> AppleAccount::opening(std::string secret, LoginFinish back, std::int64_t turn) {
    std::optional<std::string> failed;
    try {
        auto signing = music_->finishSignIn(std::move(secret), kReturn, std::move(back));
        const MusicService::SignedIn done = co_await std::move(signing);
        if (!wait_.current(turn)) co_return;
        if (own_) own_->write("tokens", done.tokens);
        // Read back from the store, so the account set here is the one the next start would find.
        account_.set(keptIn(own_.get()));
        appLog("korvel: this computer signed in to Apple Music");
        capture(events::remoteStreamingSignedIn("apple"));
    } catch (const Cancelled&) {
        throw;
    } catch (const MusicServiceError& e) {
        failed = e.what();
    } catch (const PhoneSignInError& e) {
        failed = e.what();
    } catch (const std::exception& e) {
        // An unexpected error is only logged; the wait gets a general text in place of its
        // message.
        appLog("korvel: Apple Music sign-in failed: " + FailureNote::why(e, FailureNote::identity()));
        failed = kCouldNotSignIn;
    }
    wait_.ended(turn, std::move(failed));
}

void AppleAccount::signOut() {
    wait_.forget();
    if (own_) own_->remove("tokens");
    account_.set(std::nullopt);
    wait_.clear();
}

// shared_from_this needs the account to be held by a shared_ptr already.
OwnSignIn AppleAccount::shown() { return shownSignIn(shared_from_this()); }

}  // namespace korvel::app
