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

AppleAccount::~AppleAccount() {
    if (waiting_) main_.cancelTimer(waiting_->timer);
}

std::optional<OwnAccount> AppleAccount::account() {
    if (auto shown = account_.get()) return shown;
    // A keyring that answered only after the start.
    return keptIn(own_.get());
}

void AppleAccount::signIn() {
    if (signingIn_.peek()) return;
    Waiting next;
    try {
        next.secret = music_->signInSecret();
    } catch (const std::exception& e) {
        problem_.set(std::string(e.what()));
        return;
    }
    next.id = PhoneSignIns::loginID();
    next.turn = ++turns_;
    std::weak_ptr<AppleAccount> self = weak_from_this();
    next.timer = main_.schedule(main_.now() + kWait, [self, turn = next.turn] {
        if (auto held = self.lock()) held->end(turn);
    });
    const QUrl page(QString::fromStdString(music_->signInPage(next.id, next.secret, kReturn)));
    waiting_ = std::move(next);
    problem_.set(std::nullopt);
    signingIn_.set(true);
    if (open(page)) return;
    main_.cancelTimer(waiting_->timer);
    waiting_.reset();
    problem_.set(std::string(kCouldNotOpen));
    signingIn_.set(false);
}

bool AppleAccount::finish(const QUrl& link) {
    if (link.scheme() != "korvel" || link.host() != "apple") return false;
    const LoginFinish back = finishIn(link);
    const bool whole = link.toString(QUrl::FullyEncoded).size() <= static_cast<qsizetype>(kMaxLink);
    if (!waiting_ || !whole || back.id != waiting_->id) {
        appLog("korvel: an Apple Music sign-in link came that no sign-in from this computer waited for; ignored");
        return true;
    }
    const Waiting taken = *waiting_;
    waiting_.reset();
    main_.cancelTimer(taken.timer);
    finishing_ = ScopedJob(spawn(main_, opening(taken.secret, back, taken.turn)));
    return true;
}

Task<void> AppleAccount::opening(std::string secret, LoginFinish back, std::int64_t turn) {
    std::optional<std::string> failed;
    try {
        auto signing = music_->finishSignIn(std::move(secret), kReturn, std::move(back));
        const MusicService::SignedIn done = co_await std::move(signing);
        if (turn != turns_) co_return;
        if (own_) own_->write("tokens", done.tokens);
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
        appLog("korvel: Apple Music sign-in failed: " + FailureNote::why(e, FailureNote::identity()));
        failed = kCouldNotSignIn;
    }
    if (turn != turns_) co_return;
    if (failed) problem_.set(failed);
    signingIn_.set(false);
}

void AppleAccount::end(std::int64_t turn) {
    if (!waiting_ || waiting_->turn != turn) return;
    waiting_.reset();
    signingIn_.set(false);
}

void AppleAccount::signOut() {
    ++turns_;
    if (waiting_) main_.cancelTimer(waiting_->timer);
    waiting_.reset();
    finishing_ = ScopedJob();
    if (own_) own_->remove("tokens");
    account_.set(std::nullopt);
    problem_.set(std::nullopt);
    signingIn_.set(false);
}

OwnSignIn AppleAccount::shown() { return shownSignIn(shared_from_this()); }

}  // namespace korvel::app
