/*
 * Runs this computer's sign-in to TIDAL, from opening the service's page to keeping the tokens and
 * account. `signIn` records one waiting attempt and opens the page; `finish` takes the link that
 * comes back, matches it by its state and starts `exchange`, which trades the code for tokens.
 * `turns_` numbers the attempts, and `signOut` raises it too, so a timer or exchange left from an
 * earlier turn changes nothing. `signingIn_` stays true from the opening of the page until the
 * attempt succeeds, fails, times out or is dropped.
 */
#include "app/player/computer_sign_in.h"

#include <array>

#include <QRandomGenerator>
#include <QUrlQuery>

#include "app/support/log.h"
#include "base/json.h"

namespace korvel::app {

namespace {

constexpr std::size_t kMaxLinkItem = 4096;   // a code or state longer than this is no sign-in's
constexpr std::size_t kMaxServiceWords = 200;  // the service's own error text is cut to this

// Sixteen bytes from the system's random generator, as 32 hex digits, which need no escaping in a
// link.
std::string freshState() {
    std::array<quint32, 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), static_cast<qsizetype>(words.size()));
    return QByteArray(reinterpret_cast<const char*>(words.data()), sizeof(words)).toHex().toStdString();
}

// An empty string counts as missing, as does a value that isn't text.
std::optional<std::string> textMember(const json::Value& v, const char* name) {
    const json::Value* found = v.is_object() ? korvel::json::find(v, name) : nullptr;
    if (found == nullptr || !found->is_string() || found->get<std::string>().empty()) return std::nullopt;
    return found->get<std::string>();
}

// Always gives an account, if need be one without name or country: missing or unreadable details
// must not make a signed-in computer look signed out.
std::optional<OwnAccount> accountOf(const std::optional<std::string>& text) {
    if (!text) return OwnAccount{};
    try {
        const json::Value v = korvel::json::parse(*text);
        return OwnAccount{textMember(v, "name"), textMember(v, "country")};
    } catch (const korvel::json::Error&) {
        return OwnAccount{};
    }
}

// Printable text of at most `kMaxServiceWords` bytes, cut at a character.
std::string serviceWords(const QString& words) {
    QString out;
    for (QChar c : words) out += c.isPrint() ? c : QChar(' ');
    std::string text = out.simplified().toStdString();
    if (text.size() <= kMaxServiceWords) return text;
    std::size_t cut = kMaxServiceWords;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + "\u2026";
}

}  // namespace

ComputerSignIn::ComputerSignIn(std::shared_ptr<WebCatalogue> catalogue, std::shared_ptr<SecretStore> secrets,
                               Executor& main)
    : catalogue_(std::move(catalogue)), secrets_(std::move(secrets)), main_(main) {
    // The saved account is read only while the catalogue is signed in. The secret store may be
    // null; the account then has no details.
    if (catalogue_->signedIn()) account_.set(accountOf(secrets_ ? secrets_->read("account") : std::nullopt));
}

ComputerSignIn::~ComputerSignIn() {
    if (waiting_) main_.cancelTimer(waiting_->timer);
}

std::optional<OwnAccount> ComputerSignIn::account() {
    auto kept = account_.get();
    return kept && catalogue_->signedIn() ? kept : std::nullopt;
}

std::optional<std::string> ComputerSignIn::problem() {
    auto shown = problem_.get();
    // An account still held while the catalogue is no longer signed in means that the sign-in
    // ended without `signOut`, which clears the account itself.
    if (!shown && account_.get() && !catalogue_->signedIn()) return std::string(kSignedOutByService);
    return shown;
}

void ComputerSignIn::signIn() {
    if (signingIn_.peek()) return;
    Waiting next;
    next.state = freshState();
    next.verifier = catalogue_->signInSecret();
    next.turn = ++turns_;
    // The timer holds a weak pointer, so a pending wait doesn't keep this object alive. It carries
    // its turn, by which `end` can tell its own attempt from a later one.
    std::weak_ptr<ComputerSignIn> self = weak_from_this();
    next.timer = main_.schedule(main_.now() + kWait, [self, turn = next.turn] {
        if (auto held = self.lock()) held->end(turn);
    });
    const QUrl page(QString::fromStdString(catalogue_->signInPageTo(kRedirect, next.state, next.verifier, WebCatalogue::kComputerScopes)));
    // The attempt is recorded before the page opens, so the returning link finds its state and
    // verifier here.
    waiting_ = std::move(next);
    problem_.set(std::nullopt);
    signingIn_.set(true);
    open(page);
}

bool ComputerSignIn::finish(const QUrl& link) {
    // False means that the link is not for this sign-in at all; every link with this scheme and
    // host gives true, even when it is ignored or reports an error.
    if (link.scheme() != "korvel" || link.host() != "tidal-signed-in") return false;
    const QUrlQuery query(link);
    const std::string state = query.queryItemValue("state", QUrl::FullyDecoded).toStdString();
    // A link that doesn't match leaves the waiting attempt and its timer as they were, so the
    // right link can still come.
    if (!waiting_ || state.empty() || state.size() > kMaxLinkItem || state != waiting_->state) {
        appLog("korvel: a TIDAL sign-in link came that no sign-in from this computer waited for; ignored");
        return true;
    }
    // The attempt is copied out and cleared first, so the same link opened twice is ignored the
    // second time. With the timer cancelled, the wait's limit no longer applies to the exchange.
    const Waiting taken = *waiting_;
    waiting_.reset();
    main_.cancelTimer(taken.timer);
    const QString described = query.queryItemValue("error_description", QUrl::FullyDecoded);
    const QString error = query.queryItemValue("error", QUrl::FullyDecoded);
    const std::string code = query.queryItemValue("code", QUrl::FullyDecoded).toStdString();
    // An error counts even when a code came with it.
    if (!described.isEmpty() || !error.isEmpty() || code.empty() || code.size() > kMaxLinkItem) {
        // The service's own words when it gave some; else its error's name, or that no code came.
        std::string words = serviceWords(described);
        if (words.empty() && !error.isEmpty()) words = "TIDAL refused the sign-in (" + serviceWords(error) + ").";
        if (words.empty()) words = code.empty() ? kNoCode : kCouldNotSignIn;
        problem_.set(words);
        signingIn_.set(false);
        return true;
    }
    exchanging_ = ScopedJob(spawn(main_, exchange(code, taken.verifier, taken.turn)));
    return true;
}

// The code and verifier are taken by value, since the coroutine may run on after `finish` has
// returned.
Task<void> ComputerSignIn::exchange(std::string code, std::string verifier, std::int64_t turn) {
    std::optional<std::string> failed;
    try {
        json::Value finish = json::Value::object();
        finish["code"] = code;
        auto finishing = catalogue_->finishSignIn(verifier, kRedirect, std::move(finish));
        MusicService::SignedIn signedIn = co_await std::move(finishing);
        // A sign-out during the wait has raised `turns_`; tokens that arrive after it must not be
        // kept, or they would undo it.
        if (turn != turns_) co_return;
        catalogue_->keep(signedIn.tokens);
        json::Value kept = json::Value::object();
        for (const char* name : {"name", "country"})
            if (auto text = textMember(signedIn.account, name)) kept[name] = *text;
        if (secrets_) secrets_->write("account", korvel::json::write(kept));
        // Reads back the same text that was saved, so the account shown now matches the one a
        // later start will load.
        account_.set(accountOf(korvel::json::write(kept)));
        appLog("korvel: this computer signed in to TIDAL");
        capture(events::remoteStreamingSignedIn("tidal"));
    } catch (const Cancelled&) {
        // Passed on before the general handler below could show a cancelled exchange as a failed
        // sign-in.
        throw;
    } catch (const MusicServiceError& e) {
        failed = e.what();
    } catch (const std::exception&) {
        failed = kCouldNotSignIn;
    }
    // Asked again for the failures, which skip the check above: an old attempt must not show its
    // error or end a newer one's progress.
    if (turn != turns_) co_return;
    if (failed) problem_.set(failed);
    signingIn_.set(false);
}

void ComputerSignIn::end(std::int64_t turn) {
    // Once `finish` has taken the link nothing waits, so a late timer does nothing. A timeout sets
    // no problem text.
    if (!waiting_ || waiting_->turn != turn) return;
    waiting_.reset();
    signingIn_.set(false);
}

void ComputerSignIn::signOut() {
    // Raised first, so whatever is still under way already counts as old while the rest is
    // cleared.
    ++turns_;
    if (waiting_) main_.cancelTimer(waiting_->timer);
    waiting_.reset();
    exchanging_ = ScopedJob();
    catalogue_->forget();
    if (secrets_) secrets_->remove("account");
    account_.set(std::nullopt);
    problem_.set(std::nullopt);
    signingIn_.set(false);
}

OwnSignIn ComputerSignIn::shown() {
    // Each function holds a shared pointer, so this object lives as long as any of them. It must
    // itself be owned by a `shared_ptr`, or `shared_from_this` throws.
    std::shared_ptr<ComputerSignIn> self = shared_from_this();
    OwnSignIn out;
    out.account = [self] { return self->account(); };
    out.signingIn = [self] { return self->signingIn(); };
    out.problem = [self] { return self->problem(); };
    out.signIn = [self] { self->signIn(); };
    out.signOut = [self] { self->signOut(); };
    return out;
}

}  // namespace korvel::app
