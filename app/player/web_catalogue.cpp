/*
 * Stands between the phone's requests and the TIDAL client, so that what leaves here fits a phone:
 * page texts and artwork addresses are bounded, and failures pass through forPhone, which turns
 * them into sentences. The client and this service share one token store. When the client finds
 * its renewal refused, a shared flag is raised and a reset of playback is posted to the main
 * thread; why() reads that flag to tell a lost sign-in from a missing one. available() asks the
 * client directly, in batches.
 */
#include "app/player/web_catalogue.h"

#include <algorithm>

#include "app/player/browsing.h"
#include "base/json.h"

namespace korvel::app {

namespace {

const char* const kNotSignedIn = "TIDAL isn't signed in on this computer.";
const char* const kSignInAgain = "TIDAL signed out on this computer. Sign in again in korvel's settings.";
const char* const kUnreachable = "TIDAL couldn't be reached from this computer. Try again.";
const char* const kNotOnService = "That isn't on TIDAL any more.";
const char* const kNotHere = "This isn't available on TIDAL where this computer is.";

void bound(std::string& text) { Browsing::cut(text, WebCatalogue::kMaxText); }

void bound(std::optional<std::string>& text) {
    if (text) bound(*text);
}

// Names and titles as a phone's page may carry them; a song that doesn't stream here
// says why.
void shown(BrowseItem& item) {
    bound(item.title);
    bound(item.subtitle);
    bound(item.artist);
    bound(item.album);
    // An address over the limit is dropped, not cut like the texts, because a shortened one would
    // no longer name the picture.
    if (item.artwork && item.artwork->size() > WebCatalogue::kMaxAddress) item.artwork.reset();
    if (!item.playable && !item.why) item.why = kNotHere;
}

BrowsePage shown(BrowsePage page) {
    bound(page.title);
    bound(page.subtitle);
    if (page.artwork && page.artwork->size() > WebCatalogue::kMaxAddress) page.artwork.reset();
    for (BrowseSection& section : page.sections)
        for (BrowseItem& item : section.items) shown(item);
    return page;
}

// Trailing slashes go, so "/v2/" becomes "/v2" and a request for "/tracks" reaches "/v2/tracks",
// not "/v2//tracks".
TidalAPI::Endpoints apiEndpoints(const WebCatalogue::Endpoints& endpoints) {
    QUrl base = endpoints.api;
    // Request paths begin with "/".
    QString path = base.path();
    while (path.endsWith('/')) path.chop(1);
    base.setPath(path);
    return TidalAPI::Endpoints{base, endpoints.token, endpoints.clientID};
}

}  // namespace

// The members are built in the header's order of declaration, and later ones read earlier ones:
// store_ needs secrets_, api_ needs endpoints_, store_ and transport_, and browser_ needs api_.
// Reordering those fields would hand one of them a member not yet built.
WebCatalogue::WebCatalogue(Endpoints endpoints, Transport transport, std::shared_ptr<SecretStore> tokens, Executor& main)
    : endpoints_(std::move(endpoints)),
      transport_(std::move(transport)),
      secrets_(std::move(tokens)),
      main_(main),
      store_(std::make_shared<TidalTokenStore>(secrets_)),
      api_(std::make_shared<TidalAPI>(apiEndpoints(endpoints_), store_, transport_)),
      browser_(std::make_shared<TidalBrowser>(api_)) {
    // Told from whichever request found the renewal refused: the player stops as at a
    // sign-out, on the main thread, while this service still lives.
    api_->onSignedOut().set([flag = signedOutByService_, main = &main_, alive = std::weak_ptr<int>(alive_), self = this] {
        *flag = true;
        // The flag is held by shared pointer and stays valid without this object, but self
        // doesn't: it is used only inside the posted job, once alive_ is seen to be still held.
        main->post([alive, self] {
            if (alive.lock()) self->reset();
        });
    });
}

std::optional<std::string> WebCatalogue::why() const {
    if (!store_->tokens()) return std::string(*signedOutByService_ ? kSignInAgain : kNotSignedIn);
    return std::nullopt;
}

// The client's failures as the sentences a phone shows.
void WebCatalogue::rethrowForPhone(std::exception_ptr failure) {
    // The failure must hold an exception, since rethrowing a null pointer is undefined.
    // Cancellation and errors already worded for the phone leave unchanged; their clauses must
    // stay ahead of the std::exception one, which would reword them as unreachable.
    try {
        std::rethrow_exception(failure);
    } catch (const Cancelled&) {
        throw;
    } catch (const MusicServiceError&) {
        throw;
    } catch (const TidalError& e) {
        switch (e.kind()) {
        case TidalError::Kind::notSignedIn: throw MusicSignedOut(kNotSignedIn);
        case TidalError::Kind::signedOut: throw MusicSignedOut(kSignInAgain);
        case TidalError::Kind::notFound: throw MusicNotInCatalogue(kNotOnService);
        case TidalError::Kind::failed:
            // No answer, or one cut short at the bound.
            if (e.status() == 0 || (e.status() >= 200 && e.status() <= 299)) throw MusicServiceError(kUnreachable);
            // Any other status, such as 500, keeps the client's own message.
            throw MusicServiceError(e.what());
        // play() words notInstalled and didNotStart itself before it calls this, so they get here
        // only by other ways.
        default: throw MusicServiceError(e.what());
        }
    } catch (const TidalBrowser::UnknownKind& e) {
        throw MusicServiceError(e.what());
    } catch (const TidalBrowser::TooFar& e) {
        throw MusicServiceError(e.what());
    } catch (const korvel::json::Error&) {
        // An answer that isn't a document of the service's.
        throw MusicServiceError(kUnreachable);
    } catch (const std::exception&) {
        throw MusicServiceError(kUnreachable);
    }
}


Task<BrowsePage> WebCatalogue::page(PlayerBrowse request) {
    BrowsePage page = co_await forPhone(browser_->page(std::move(request)));
    co_return shown(std::move(page));
}

Task<std::optional<BrowseItem>> WebCatalogue::linked(MusicLink::Kind kind, std::string id) {
    std::optional<BrowseItem> item = co_await forPhone(browser_->linked(kind, std::move(id)));
    if (item) shown(*item);
    co_return item;
}

Task<std::optional<BrowseItem>> WebCatalogue::recorded(std::string isrc) {
    std::optional<BrowseItem> item = co_await forPhone(browser_->recorded(std::move(isrc)));
    if (item) shown(*item);
    co_return item;
}

Task<PlayerIdentityResult> WebCatalogue::identity(std::string id) {
    // Refused before any request, with the same error a notFound answer turns into.
    if (!MusicLink::isCatalogID(id)) throw MusicNotInCatalogue(kNotOnService);
    co_return co_await forPhone(browser_->identity(std::move(id)));
}

// The new service has its own token store and signed-out flag, so one account's sign-out doesn't
// mark the other. It is given no player, so play() on it throws.
std::shared_ptr<MusicService> WebCatalogue::signedInAs(std::shared_ptr<SecretStore> tokens) {
    return std::make_shared<WebCatalogue>(endpoints_, transport_, std::move(tokens), main_);
}

std::optional<std::string> WebCatalogue::region() const { return api_->country(); }

std::optional<WebCatalogue::Account> WebCatalogue::account() const {
    const auto tokens = store_->tokens();
    if (!tokens) return std::nullopt;
    Account out;
    // An empty username counts as none here, so the e-mail stands in, though the username field
    // below still carries the empty text.
    out.name = tokens->username && !tokens->username->empty() ? tokens->username : tokens->email;
    out.country = tokens->country;
    out.username = tokens->username;
    out.email = tokens->email;
    return out;
}

std::optional<std::string> WebCatalogue::accountName() const {
    auto signedIn = account();
    // Empty both when signed out and when the account has neither a username nor an e-mail.
    return signedIn ? signedIn->name : std::nullopt;
}

Task<MusicService::Availability> WebCatalogue::available(std::vector<std::string> ids) {
    // Only catalogue ids go into the request, each once, at most `kMostAsked` a request.
    std::vector<std::string> asked;
    for (std::string& id : ids)
        if (MusicLink::isCatalogID(id) && std::find(asked.begin(), asked.end(), id) == asked.end()) asked.push_back(std::move(id));
    // Checked ahead of the loop, so being signed out is reported even when no valid id is left to
    // ask about.
    if (!store_->tokens()) throw MusicSignedOut(kNotSignedIn);
    Availability out;
    // 45 ids make requests of 20, 20 and 5; min keeps the last range inside the list. A failure in
    // one request ends the whole call, and what earlier ones found is lost.
    for (std::size_t at = 0; at < asked.size(); at += kMostAsked) {
        const auto first = asked.begin() + static_cast<std::ptrdiff_t>(at);
        const auto last = asked.begin() + static_cast<std::ptrdiff_t>(std::min(asked.size(), at + kMostAsked));
        TidalAPI::List batch{"filter[id]", std::vector<std::string>(first, last)};
        // With the artists, so that a song found is known by its record too.
        TidalAPI::Query query;
        query["include"] = "artists";
        const TidalDocument document = co_await forPhone(api_->get("/tracks", std::move(query), std::move(batch)));
        // Only a song asked about in this request counts.
        for (const std::string& id : TidalPages::streamable(document)) {
            // The iterators stay valid because the list no longer changes once the loop has begun.
            if (std::find(first, last, id) == last) continue;
            // An id counts as found even when no song record can be made from its resource, so
            // found may hold ids that songs lacks.
            out.found.insert(id);
            for (const TidalResource& resource : document.data)
                if (resource.id == id)
                    if (auto song = TidalPages::song(resource, document)) out.songs.emplace(id, std::move(*song));
        }
    }
    out.region = region();
    co_return out;
}

}  // namespace korvel::app
