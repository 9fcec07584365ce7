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

TidalAccount::~TidalAccount() = default;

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
    auto shown = wait_.problem();
    if (!shown && account_.get() && signedOutByTidal()) return std::string(kSignedOutByService);
    return shown;
}

void TidalAccount::signIn() {
    if (wait_.waits()) return;
    std::string state = freshState();
    std::string verifier = catalogue_->signInSecret();
    const QUrl page(QString::fromStdString(catalogue_->signInPageTo(kRedirect, state, verifier, WebCatalogue::kComputerScopes)));
    wait_.begin(std::move(state), std::move(verifier), page, open, kCouldNotOpen);
}

bool TidalAccount::finish(const QUrl& link) {
    if (link.scheme() != "korvel" || link.host() != "tidal") return false;
    const std::string text = link.toString(QUrl::FullyEncoded).toStdString();
    const std::string state = QUrlQuery(link).queryItemValue("state", QUrl::FullyDecoded).toStdString();
    const std::optional<SignInWait::Waiting> taken = text.size() <= kMaxLinkItem ? wait_.take(state) : std::nullopt;
    if (!taken) {
        appLog("korvel: a TIDAL sign-in link came that no sign-in from this computer waited for; ignored");
        return true;
    }
    const TidalAuth::Callback back = TidalAuth::callback(text, taken->key);
    switch (back.kind) {
    case TidalAuth::Callback::Kind::code:
        wait_.finishing(exchange(back.text, taken->secret, taken->turn));
        break;
    case TidalAuth::Callback::Kind::failed:
        wait_.ended(taken->turn, back.text);
        break;
    case TidalAuth::Callback::Kind::declined:
        wait_.ended(taken->turn);
        break;
    }
    return true;
}

Task<void> TidalAccount::exchange(std::string code, std::string verifier, std::int64_t turn) {
    std::optional<std::string> failed;
    try {
        auto signingIn = catalogue_->signInHere(std::move(code), std::move(verifier), kRedirect);
        co_await std::move(signingIn);
        if (!wait_.current(turn)) co_return;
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
    wait_.ended(turn, std::move(failed));
}

void TidalAccount::signOut() {
    const std::int64_t turn = wait_.forget();
    catalogue_->reset();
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
    if (wait_.current(turn)) forget();
}

void TidalAccount::forget() {
    catalogue_->forget();
    if (secrets_) secrets_->remove("account");
    account_.set(std::nullopt);
    wait_.clear();
}

OwnSignIn TidalAccount::shown() { return shownSignIn(shared_from_this()); }

}  // namespace korvel::app
