/*
 * Fills the effects table's Apple Music entries with functions over the account, the catalogue
 * service and the web player's launch. `over` hands the table's calls to `answer`, whose lambdas
 * each hold their own copy of the pointer or value they need, so they don't depend on this struct
 * staying alive. Access is worked out afresh by `access` each time, and `asked` polls the sign-in
 * until it is over before reading it.
 */
#include "app/player/apple/apple_calls.h"

namespace korvel::app {
namespace {

MusicLink::Kind kindOf(MusicLinkKind kind) {
    switch (kind) {
        case MusicLinkKind::song: return MusicLink::Kind::song;
        case MusicLinkKind::album: return MusicLink::Kind::album;
        case MusicLinkKind::artist: return MusicLink::Kind::artist;
        case MusicLinkKind::playlist: return MusicLink::Kind::playlist;
    }
    return MusicLink::Kind::song;
}

Task<MusicAccess> asked(std::shared_ptr<AppleAccount> account, Executor::Duration every) {
    if (!account) co_return MusicAccess::restricted;
    // Access that is already denied is returned at once and opens no page. A sign-in that is
    // already waiting isn't started again; this request just waits along with it.
    if (AppleCalls::access(account.get()) == MusicAccess::notDetermined && !account->signingIn()) account->signIn();
    while (account->signingIn()) co_await sleep(every);
    co_return AppleCalls::access(account.get());
}

}  // namespace

MusicAccess AppleCalls::access(AppleAccount* account) {
    if (!account) return MusicAccess::restricted;
    if (account->account()) return MusicAccess::authorized;
    // Looked at before the problem, so one left by an earlier attempt can't read as denied while a
    // sign-in waits.
    if (account->signingIn()) return MusicAccess::notDetermined;
    return account->problem() ? MusicAccess::denied : MusicAccess::notDetermined;
}

void AppleCalls::answer(LiveEffects::Calls& c) const {
    c.musicAccess = [account = account] { return access(account.get()); };
    c.askMusicAccess = [account = account, every = askEvery] { return asked(account, every); };
    c.launchMusic = [launch = launch] {
        if (launch) launch->launch();
    };
    c.developerToken = [token = developerToken]() -> Task<std::string> {
        if (token.empty()) throw LiveEffects::NotAvailable();
        co_return token;
    };
    // Without the service the entries below keep what the table already held; those above are set
    // either way.
    if (!music) return;
    c.storefront = [music = music]() -> Task<std::string> {
        const std::optional<std::string> storefront = co_await music->checkedRegion();
        if (!storefront) throw RegionUnchecked("no storefront");
        co_return *storefront;
    };
    c.appleBrowse = [music = music](PlayerBrowse request) { return music->page(std::move(request)); };
    c.appleSearch = [music = music](std::string q) { return music->playerSearch(std::move(q)); };
    c.appleItem = [music = music](MusicLinkKind kind, std::string id) { return music->linked(kindOf(kind), std::move(id)); };
    c.appleIdentity = [music = music](std::string id) { return music->identity(std::move(id)); };
    c.appleSongs = [music = music](std::vector<std::string> ids) -> Task<CatalogSongs> {
        MusicService::Availability here = co_await music->available(std::move(ids));
        co_return CatalogSongs{here.region.value_or(""), std::move(here.found), std::move(here.songs)};
    };
}

LiveEffects AppleCalls::over(const LiveEffects& effects) const {
    return effects.with([this](LiveEffects::Calls& calls) { answer(calls); });
}

}  // namespace korvel::app
