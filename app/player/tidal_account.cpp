#include "app/player/tidal_account.h"

#include <array>

#include <QRandomGenerator>
#include <QUrlQuery>

#include "app/player/shown_sign_in.h"
#include "app/redaction/failure_note.h"
#include "app/support/log.h"
#include "base/json.h"

namespace korvel::app {

namespace {

constexpr std::size_t kMaxLinkItem = 4096;  // a link longer than this is no sign-in's

std::string freshState() {
    std::array<quint32, 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), static_cast<qsizetype>(words.size()));
    return QByteArray(reinterpret_cast<const char*>(words.data()), sizeof(words)).toHex().toStdString();
}

OwnAccount shownAccount(const WebCatalogue::Account& account) {
    const auto nonEmpty = [](const std::optional<std::string>& text) {
        return text && !text->empty() ? text : std::nullopt;
    };
    return OwnAccount{nonEmpty(account.username), nonEmpty(account.country), nonEmpty(account.email)};
}

}  // namespace

TidalAccount::TidalAccount(std::shared_ptr<WebCatalogue> catalogue, std::shared_ptr<SecretStore> secrets,
                               Executor& main)
    : catalogue_(std::move(catalogue)), secrets_(std::move(secrets)), main_(main) {
    if (auto signedIn = catalogue_->account()) account_.set(shownAccount(*signedIn));
}

TidalAccount::~TidalAccount() {
    if (waiting_) main_.cancelTimer(waiting_->timer);
}

std::optional<OwnAccount> TidalAccount::account() {
    auto kept = account_.get();
    return kept && catalogue_->signedIn() ? kept : std::nullopt;
}

bool TidalAccount::signedOutByTidal() { return catalogue_->signedOutByService(); }

TidalStatus TidalAccount::statusOf(const MusicService* tidal) {
    TidalStatus out{false, std::string("TIDAL isn't set up on this computer."), std::nullopt, std::nullopt};
    if (tidal == nullptr) return out;
    out.why = tidal->why();
    out.available = !out.why.has_value();
    out.account = tidal->accountName();
    out.country = tidal->region();
    return out;
}

PlayerState TidalAccount::state(const std::optional<std::string>& player, const std::optional<NowPlaying>& now) {
    if (!player) return PlayerState::notRunning;
    if (now && now->playing && now->app == player) return PlayerState::playing;
    return PlayerState::paused;
}

std::optional<std::string> TidalAccount::problem() {
    auto shown = problem_.get();
    if (!shown && account_.get() && signedOutByTidal()) return std::string(kSignedOutByService);
    return shown;
}

void TidalAccount::signIn() {
    if (signingIn_.peek()) return;
    Waiting next;
    next.state = freshState();
    next.verifier = catalogue_->signInSecret();
    next.turn = ++turns_;
    std::weak_ptr<TidalAccount> self = weak_from_this();
    next.timer = main_.schedule(main_.now() + kWait, [self, turn = next.turn] {
        if (auto held = self.lock()) held->end(turn);
    });
    const QUrl page(QString::fromStdString(catalogue_->signInPageTo(kRedirect, next.state, next.verifier, WebCatalogue::kComputerScopes)));
    waiting_ = std::move(next);
    problem_.set(std::nullopt);
    signingIn_.set(true);
    if (open(page)) return;
    // Nothing waits for a page that never opened.
    main_.cancelTimer(waiting_->timer);
    waiting_.reset();
    problem_.set(std::string(kCouldNotOpen));
    signingIn_.set(false);
}

bool TidalAccount::finish(const QUrl& link) {
    if (link.scheme() != "korvel" || link.host() != "tidal") return false;
    const std::string text = link.toString(QUrl::FullyEncoded).toStdString();
    const std::string state = QUrlQuery(link).queryItemValue("state", QUrl::FullyDecoded).toStdString();
    if (!waiting_ || text.size() > kMaxLinkItem || state != waiting_->state) {
        appLog("korvel: a TIDAL sign-in link came that no sign-in from this computer waited for; ignored");
        return true;
    }
    const Waiting taken = *waiting_;
    waiting_.reset();
    main_.cancelTimer(taken.timer);
    const TidalAuth::Callback back = TidalAuth::callback(text, taken.state);
    switch (back.kind) {
    case TidalAuth::Callback::Kind::code:
        exchanging_ = ScopedJob(spawn(main_, exchange(back.text, taken.verifier, taken.turn)));
        break;
    case TidalAuth::Callback::Kind::failed:
        problem_.set(back.text);
        signingIn_.set(false);
        break;
    case TidalAuth::Callback::Kind::declined:
        signingIn_.set(false);
        break;
    }
    return true;
}

Task<void> TidalAccount::exchange(std::string code, std::string verifier, std::int64_t turn) {
    std::optional<std::string> failed;
    try {
        auto signingIn = catalogue_->signInHere(std::move(code), std::move(verifier), kRedirect);
        co_await std::move(signingIn);
        if (turn != turns_) co_return;
        if (secrets_) secrets_->remove("account");  // kept apart from the tokens before
        account_.set(shownAccount(catalogue_->account().value_or(WebCatalogue::Account{})));
        appLog("korvel: this computer signed in to TIDAL");
        capture(events::remoteStreamingSignedIn("tidal"));
        // What an earlier run left in the account goes before the sign-in is done.
        co_await catalogue_->sweepNow();
    } catch (const Cancelled&) {
        throw;
    } catch (const MusicServiceError& e) {
        failed = e.what();
    } catch (const std::exception& e) {
        appLog("korvel: TIDAL sign-in failed: " + FailureNote::why(e, FailureNote::identity()));
        failed = kCouldNotSignIn;
    }
    if (turn != turns_) co_return;
    if (failed) problem_.set(failed);
    signingIn_.set(false);
}

void TidalAccount::end(std::int64_t turn) {
    if (!waiting_ || waiting_->turn != turn) return;
    waiting_.reset();
    signingIn_.set(false);
}

void TidalAccount::signOut() {
    const std::int64_t turn = ++turns_;
    if (waiting_) main_.cancelTimer(waiting_->timer);
    waiting_.reset();
    exchanging_ = ScopedJob();
    // korvel's playlists go while the tokens still may delete them.
    if (catalogue_->keepsPlaylists() && catalogue_->tokens()) {
        signingOut_ = ScopedJob(spawn(main_, sweepThenForget(turn)));
        return;
    }
    forget();
}

Task<void> TidalAccount::sweepThenForget(std::int64_t turn) {
    co_await catalogue_->sweep();
    // A sign-in started meanwhile keeps what it signs in with.
    if (turn == turns_) forget();
}

void TidalAccount::forget() {
    catalogue_->forget();
    if (secrets_) secrets_->remove("account");
    account_.set(std::nullopt);
    problem_.set(std::nullopt);
    signingIn_.set(false);
}

OwnSignIn TidalAccount::shown() { return shownSignIn(shared_from_this()); }

}  // namespace korvel::app
