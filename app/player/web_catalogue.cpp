#include "app/player/web_catalogue.h"

#include <cctype>

#include <QUrlQuery>

#include "app/account/pkce.h"
#include "app/player/browsing.h"
#include "app/player/retry_after.h"
#include "app/wire/name_keys.h"

namespace korvel::app {

namespace {

const char* const kSignedOut = "TIDAL isn't signed in on this computer.";
const char* const kSignInAgain = "TIDAL signed out on this computer. Sign in again in korvel's settings.";
const char* const kTooFar = "That's too far into the list to open at once. Page through it from the start.";
const char* const kUnreachable = "TIDAL couldn't be reached from this computer. Try again.";

// At most `limit` bytes, never cutting a character in two.
std::string bounded(std::string text) {
    if (text.size() <= WebCatalogue::kMaxText) return text;
    std::size_t end = WebCatalogue::kMaxText;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}

std::optional<std::string> textOf(const json::Value& object, const char* key) {
    const json::Value* v = object.is_object() ? korvel::json::find(object, key) : nullptr;
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return bounded(v->get<std::string>());
}

// A web address of a picture, whole or not at all: http(s) only, at most `kMaxAddress`.
std::optional<std::string> addressOf(const json::Value& object, const char* key) {
    const json::Value* v = object.is_object() ? korvel::json::find(object, key) : nullptr;
    if (v == nullptr || !v->is_string()) return std::nullopt;
    const std::string& text = v->get_ref<const std::string&>();
    if (text.size() > WebCatalogue::kMaxAddress) return std::nullopt;
    if (!text.starts_with("https://") && !text.starts_with("http://")) return std::nullopt;
    return text;
}

// A text member, or the same member of an object member (a song's "album" given as the
// album's record), or of the first element of a list member (its "artists").
std::optional<std::string> nestedText(const json::Value& v, const char* key, const char* list, const char* inner) {
    if (auto text = textOf(v, key)) return text;
    const json::Value* object = v.is_object() ? korvel::json::find(v, key) : nullptr;
    if (object != nullptr && object->is_object()) return textOf(*object, inner);
    const json::Value* many = list != nullptr && v.is_object() ? korvel::json::find(v, list) : nullptr;
    if (many != nullptr && many->is_array() && !many->empty()) return textOf(many->front(), inner);
    return std::nullopt;
}

// "yyyy" or "yyyy-mm-dd"; anything else is no date.
std::optional<std::string> dateOf(const json::Value& v, const char* key) {
    auto text = textOf(v, key);
    if (!text || (text->size() != 4 && text->size() != 10)) return std::nullopt;
    for (std::size_t i = 0; i < text->size(); ++i) {
        const bool dash = i == 4 || i == 7;
        if (dash ? (*text)[i] != '-' : !std::isdigit(static_cast<unsigned char>((*text)[i]))) return std::nullopt;
    }
    return text;
}

BrowseItem itemOf(const json::Value& v, BrowseItem::Kind kind) {
    BrowseItem item;
    item.kind = kind;
    item.service = "tidal";
    item.id = textOf(v, "id").value_or("");
    // Artists go by their name.
    item.title = textOf(v, "title").value_or(textOf(v, "name").value_or(""));
    if (kind != BrowseItem::Kind::artist) item.artist = nestedText(v, "artist", "artists", "name");
    item.subtitle = item.artist.value_or(textOf(v, "creator").value_or(""));  // a playlist's by its creator
    item.album = kind == BrowseItem::Kind::song ? nestedText(v, "album", nullptr, "title") : std::nullopt;
    if (kind == BrowseItem::Kind::album) item.released = dateOf(v, "released");
    item.artwork = addressOf(v, "artwork");
    if (const json::Value* d = korvel::json::find(v, "duration"); d != nullptr && d->is_number())
        item.duration = d->get<double>();
    if (const json::Value* p = korvel::json::find(v, "playable"); p != nullptr && p->is_boolean() && !p->get<bool>()) {
        item.playable = false;
        item.why = "This isn't available on TIDAL where this computer is.";
    }
    return item;
}

std::vector<BrowseItem> itemsOf(const json::Value& answer, const char* key, BrowseItem::Kind kind, std::size_t most) {
    std::vector<BrowseItem> out;
    const json::Value* list = answer.is_object() ? korvel::json::find(answer, key) : nullptr;
    if (list == nullptr || !list->is_array()) return out;
    for (const auto& v : *list) {
        if (out.size() >= most) break;
        BrowseItem item = itemOf(v, kind);
        if (!item.id.empty() && !item.title.empty()) out.push_back(std::move(item));
    }
    return out;
}

// An id the service writes as text or as a whole number.
std::optional<std::string> idOf(const json::Value& object) {
    const json::Value* v = object.is_object() ? korvel::json::find(object, "id") : nullptr;
    if (v == nullptr) return std::nullopt;
    if (v->is_string() && MusicLink::isCatalogID(v->get<std::string>())) return v->get<std::string>();
    if (v->is_number_unsigned()) return std::to_string(v->get<std::uint64_t>());
    return std::nullopt;
}

PlayerIdentityResult identityOf(const json::Value& track) {
    PlayerIdentityResult out;
    const json::Value* album = track.is_object() ? korvel::json::find(track, "album") : nullptr;
    if (album != nullptr && album->is_object()) {
        out.albumId = idOf(*album);
        const auto type = textOf(*album, "type");
        const auto by = textOf(*album, "artist");
        if (type || by)
            out.compilation = (type && NameKeys::normalize(*type, ContextScope::album) == "compilation") ||
                              (by && NameKeys::normalize(*by, ContextScope::artist) == "various artists");
    }
    const json::Value* artists = track.is_object() ? korvel::json::find(track, "artists") : nullptr;
    if (artists != nullptr && artists->is_array() && !artists->empty()) out.artistId = idOf(artists->front());
    return out;
}

std::string formOf(const std::vector<std::pair<QString, QString>>& fields) {
    QUrlQuery query;
    for (const auto& [k, v] : fields) query.addQueryItem(k, QString::fromUtf8(QUrl::toPercentEncoding(v)));
    return query.toString(QUrl::FullyEncoded).toStdString();
}

// Requests and forms are built outside the coroutines: g++ 12 mis-builds braced lists of
// string literals inside one.
HttpRequest bearerGet(const QUrl& url, const std::string& access) {
    HttpRequest request;
    request.url = url;
    request.method = "GET";
    request.headers = {{"Authorization", "Bearer " + access}, {"Accept", "application/json"}};
    // One byte past the bound tells an answer that is too large from one that just fits.
    request.keepAtMost = WebCatalogue::kMaxAnswer + 1;
    return request;
}

HttpRequest formPost(const QUrl& url, std::string form) {
    HttpRequest request;
    request.url = url;
    request.method = "POST";
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request.body = std::move(form);
    request.keepAtMost = WebCatalogue::kMaxAnswer + 1;
    return request;
}

std::string refreshForm(const std::string& refresh, const std::string& client) {
    return formOf({{"grant_type", "refresh_token"},
                   {"refresh_token", QString::fromStdString(refresh)},
                   {"client_id", QString::fromStdString(client)}});
}

std::string codeForm(const std::string& code, const std::string& verifier, const std::string& redirect,
                     const std::string& client) {
    return formOf({{"grant_type", "authorization_code"},
                   {"code", QString::fromStdString(code)},
                   {"code_verifier", QString::fromStdString(verifier)},
                   {"redirect_uri", QString::fromStdString(redirect)},
                   {"client_id", QString::fromStdString(client)}});
}

// The signed-in account's own lists, by a fixed path each.
struct OwnList {
    const char* kind;
    const char* path;
    BrowseItem::Kind items;
};
constexpr OwnList kOwnLists[] = {{"library-songs", "me/songs", BrowseItem::Kind::song},
                                 {"library-albums", "me/albums", BrowseItem::Kind::album},
                                 {"library-playlists", "me/playlists", BrowseItem::Kind::playlist},
                                 {"library-artists", "me/artists", BrowseItem::Kind::artist}};

const OwnList* ownList(const std::string& kind) {
    for (const OwnList& each : kOwnLists)
        if (kind == each.kind) return &each;
    return nullptr;
}

}  // namespace

WebCatalogue::WebCatalogue(Endpoints endpoints, Transport transport, std::shared_ptr<SecretStore> tokens, Executor& main)
    : endpoints_(std::move(endpoints)), transport_(std::move(transport)), tokens_(std::move(tokens)), main_(main) {}

std::optional<std::string> WebCatalogue::why() const {
    if (!stored()) return std::string(kSignedOut);
    return std::nullopt;
}

std::optional<WebCatalogue::Tokens> WebCatalogue::stored() const {
    auto text = tokens_ ? tokens_->read("tokens") : std::nullopt;
    if (!text) return std::nullopt;
    try {
        const json::Value v = korvel::json::parse(*text);
        auto access = textOf(v, "access_token");
        if (!access) return std::nullopt;
        return Tokens{*access, textOf(v, "refresh_token").value_or("")};
    } catch (const korvel::json::Error&) {
        return std::nullopt;
    }
}

std::vector<BrowseItem> WebCatalogue::catalogueItems(const json::Value& answer, const char* key, BrowseItem::Kind kind) {
    return itemsOf(answer, key, kind, kPageSize);
}

BrowseItem WebCatalogue::catalogueItem(const json::Value& answer, BrowseItem::Kind kind) { return itemOf(answer, kind); }

std::optional<std::string> WebCatalogue::catalogueText(const json::Value& object, const char* key) {
    return textOf(object, key);
}

void WebCatalogue::store(const Tokens& tokens) {
    json::Value v = json::Value::object();
    v["access_token"] = tokens.access;
    v["refresh_token"] = tokens.refresh;
    tokens_->write("tokens", korvel::json::write(v));
}

Task<HttpExchange> WebCatalogue::send(HttpRequest request) {
    if (heldUntil_ && main_.now() < *heldUntil_)
        throw MusicServiceError("TIDAL asked this computer to wait. Try again in a moment.");
    HttpExchange exchange;
    try {
        exchange = co_await transport_(std::move(request));
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception&) {
        throw MusicServiceError(kUnreachable);
    }
    if (!exchange.response.isHttp) throw MusicServiceError(kUnreachable);
    if (exchange.response.status == 429 || exchange.response.status == 503) {
        const auto header = headerValue(exchange.response.headers, "Retry-After");
        heldUntil_ = main_.now() + retryAfter(header ? std::optional<std::string_view>(*header) : std::nullopt);
        throw MusicServiceError("TIDAL asked this computer to wait. Try again in a moment.");
    }
    co_return exchange;
}

Task<WebCatalogue::Tokens> WebCatalogue::tokenRequest(std::string form) {
    HttpExchange exchange = co_await send(formPost(endpoints_.token, std::move(form)));
    if (exchange.response.status != 200 || exchange.body.size() > kMaxAnswer) throw MusicSignedOut(kSignInAgain);
    try {
        const json::Value v = korvel::json::parse(exchange.body);
        auto access = textOf(v, "access_token");
        if (!access) throw MusicSignedOut(kSignInAgain);
        co_return Tokens{*access, textOf(v, "refresh_token").value_or("")};
    } catch (const korvel::json::Error&) {
        throw MusicSignedOut(kSignInAgain);
    }
}

Task<json::Value> WebCatalogue::get(std::string path) {
    auto tokens = stored();
    if (!tokens) throw MusicSignedOut(kSignedOut);
    const QUrl url = endpoints_.api.resolved(QUrl(QString::fromStdString(path)));
    // Only the service's own origin is ever asked.
    if (url.scheme() != endpoints_.api.scheme() || url.host() != endpoints_.api.host() || url.port() != endpoints_.api.port())
        throw MusicServiceError(kUnreachable);
    for (int attempt = 0;; ++attempt) {
        HttpExchange exchange = co_await send(bearerGet(url, tokens->access));
        if (exchange.response.status == 401 && attempt == 0 && !tokens->refresh.empty()) {
            Tokens renewed = co_await tokenRequest(refreshForm(tokens->refresh, endpoints_.clientID));
            if (renewed.refresh.empty()) renewed.refresh = tokens->refresh;
            store(renewed);
            tokens = renewed;
            continue;
        }
        if (exchange.response.status == 401) {
            tokens_->remove("tokens");
            throw MusicSignedOut(kSignInAgain);
        }
        if (exchange.response.status == 404) throw MusicNotInCatalogue("That isn't on TIDAL any more.");
        if (exchange.response.status != 200) throw MusicServiceError(kUnreachable);
        // An answer past the bound was cut short: never read as if it were whole.
        if (exchange.body.size() > kMaxAnswer) throw MusicServiceError(kUnreachable);
        try {
            co_return korvel::json::parse(exchange.body);
        } catch (const korvel::json::Error&) {
            throw MusicServiceError(kUnreachable);
        }
    }
}

std::optional<std::string> WebCatalogue::cursor(const std::string& list, std::int64_t index) const {
    auto it = cursors_.find(list + "|" + std::to_string(index));
    if (it == cursors_.end()) return std::nullopt;
    return it->second;
}

void WebCatalogue::remember(const std::string& list, std::int64_t index, const std::string& value) {
    const std::string key = list + "|" + std::to_string(index);
    if (cursors_.insert_or_assign(key, bounded(value)).second) cursorOrder_.push_back(key);
    while (cursors_.size() > kMaxCursors) {
        cursors_.erase(cursorOrder_.front());
        cursorOrder_.pop_front();
    }
}

Task<WebCatalogue::ListPage> WebCatalogue::listPage(std::string list, std::string path, std::int64_t offset) {
    const auto size = static_cast<std::int64_t>(kPageSize);
    const std::int64_t wanted = std::max<std::int64_t>(offset, 0) / size;
    // Start from the nearest page whose cursor is known; the first needs none.
    std::int64_t at = wanted;
    while (at > 0 && !cursor(list, at)) --at;
    if (wanted - at + 1 > kMaxPagesWalked) throw MusicServiceError(kTooFar);
    for (;; ++at) {
        std::string asked = path + (path.find('?') == std::string::npos ? "?" : "&") + "limit=" + std::to_string(kPageSize);
        if (auto c = cursor(list, at)) asked += "&cursor=" + QUrl::toPercentEncoding(QString::fromStdString(*c)).toStdString();
        ListPage out;
        out.answer = co_await get(asked);
        const auto next = textOf(out.answer, "next");
        if (next) remember(list, at + 1, *next);
        if (at < wanted && next) continue;
        out.reached = at == wanted;
        if (out.reached && next) out.more = (wanted + 1) * size;
        co_return out;
    }
}

Task<WebCatalogue::Walked> WebCatalogue::walk(std::string list, std::string path, std::int64_t offset,
                                               BrowseItem::Kind kind) {
    ListPage at = co_await listPage(std::move(list), std::move(path), offset);
    Walked out;
    if (at.reached) out.items = itemsOf(at.answer, "items", kind, kPageSize);
    out.more = at.more;
    out.answer = std::move(at.answer);
    co_return out;
}

Task<BrowsePage> WebCatalogue::album(const std::string& id, std::int64_t offset) {
    // The id comes from a phone and goes into the request's path: only a catalogue id
    // (digits) may, so dots, slashes, "?" or "#" never change what is asked.
    if (!MusicLink::isCatalogID(id)) throw MusicServiceError("That isn't on TIDAL any more.");
    Walked walked = co_await walk("album/" + id, "albums/" + id + "/items", offset, BrowseItem::Kind::song);
    co_return listed(std::move(walked));
}

BrowsePage WebCatalogue::listed(Walked walked) {
    BrowsePage page;
    page.title = textOf(walked.answer, "title");
    page.subtitle = textOf(walked.answer, "artist");
    page.sections.push_back(BrowseSection{"songs", "Songs", std::move(walked.items), walked.more});
    return page;
}

Task<BrowsePage> WebCatalogue::library(const std::string& kind, std::int64_t offset) {
    const OwnList* list = ownList(kind);
    if (list == nullptr) throw MusicServiceError("korvel on this computer can't open that on TIDAL yet.");
    Walked walked = co_await walk(kind, list->path, offset, list->items);
    BrowsePage page = Browsing::library(kind, walked.items, std::max<std::int64_t>(offset, 0));
    page.sections.front().more = walked.more;
    co_return page;
}

Task<BrowsePage> WebCatalogue::recommendations() {
    const json::Value answer = co_await get("me/recommendations");
    std::vector<Browsing::Group> groups;
    const json::Value* given = answer.is_object() ? korvel::json::find(answer, "groups") : nullptr;
    if (given != nullptr && given->is_array())
        for (const json::Value& group : *given) {
            if (groups.size() >= Browsing::kMostGroups) break;
            groups.push_back(Browsing::Group{textOf(group, "id").value_or(""), textOf(group, "title").value_or(""),
                                             itemsOf(group, "items", BrowseItem::Kind::song, kMostInGroup)});
        }
    co_return Browsing::recommendations(groups);
}

Task<BrowsePage> WebCatalogue::search(const std::string& q, std::int64_t offset) {
    offset = std::max<std::int64_t>(offset, 0);
    const json::Value answer = co_await get("search?limit=25&offset=" + std::to_string(offset) + "&query=" +
                                            QUrl::toPercentEncoding(QString::fromStdString(q)).toStdString());
    co_return Browsing::search(itemsOf(answer, "songs", BrowseItem::Kind::song, 25),
                               itemsOf(answer, "albums", BrowseItem::Kind::album, 25),
                               itemsOf(answer, "artists", BrowseItem::Kind::artist, 25),
                               itemsOf(answer, "playlists", BrowseItem::Kind::playlist, 25), offset);
}

Task<BrowsePage> WebCatalogue::page(PlayerBrowse request) {
    const std::int64_t offset = request.offset.value_or(0);
    if (request.kind == "search") co_return co_await search(request.q.value_or(""), offset);
    if (request.kind == "album" && request.id) co_return co_await album(*request.id, offset);
    if (request.kind == "artist" && request.id) co_return co_await artistPage(*request.id, offset);
    if (request.kind == "playlist" && request.id) co_return co_await playlistPage(*request.id, offset);
    if (request.kind.starts_with("library-")) co_return co_await library(request.kind, offset);
    if (request.kind == "recommendations") co_return co_await recommendations();
    // The daemon lets only the service's kinds through: one not here is newer than this korvel.
    throw MusicServiceError("korvel on this computer can't browse " + request.kind + " on TIDAL.");
}

Task<PlayerIdentityResult> WebCatalogue::identity(std::string id) {
    if (!MusicLink::isCatalogID(id)) throw MusicServiceError("That isn't on TIDAL any more.");
    const json::Value answer = co_await get("tracks/" + id);
    co_return identityOf(answer);
}

std::shared_ptr<MusicService> WebCatalogue::signedInAs(std::shared_ptr<SecretStore> tokens) {
    return std::make_shared<WebCatalogue>(endpoints_, transport_, std::move(tokens), main_);
}

std::optional<std::string> WebCatalogue::region() const {
    auto text = tokens_ ? tokens_->read("account") : std::nullopt;
    if (!text) return std::nullopt;
    try {
        return textOf(korvel::json::parse(*text), "country");
    } catch (const korvel::json::Error&) {
        return std::nullopt;
    }
}

Task<MusicService::Availability> WebCatalogue::available(std::vector<std::string> ids) {
    // Only catalogue ids go into the request, at most `kMostAsked` of them a request.
    std::erase_if(ids, [](const std::string& id) { return !MusicLink::isCatalogID(id); });
    Availability out;
    for (std::size_t at = 0; at < ids.size(); at += kMostAsked) {
        std::string joined;
        for (std::size_t i = at; i < std::min(ids.size(), at + kMostAsked); ++i) joined += (joined.empty() ? "" : ",") + ids[i];
        const json::Value answer = co_await get("tracks?ids=" + joined);
        const json::Value* items = answer.is_object() ? korvel::json::find(answer, "items") : nullptr;
        if (items == nullptr || !items->is_array()) continue;
        const auto first = ids.begin() + static_cast<std::ptrdiff_t>(at);
        const auto last = ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), at + kMostAsked));
        std::size_t read = 0;
        for (const json::Value& item : *items) {
            if (++read > kMostAsked) break;
            const auto id = idOf(item);
            const json::Value* playable = item.is_object() ? korvel::json::find(item, "playable") : nullptr;
            const bool plays = playable == nullptr || !playable->is_boolean() || playable->get<bool>();
            // Only a song asked about in this request counts.
            if (id && plays && std::find(first, last, *id) != last) out.found.insert(*id);
        }
    }
    out.region = region();
    co_return out;
}

std::optional<std::string> WebCatalogue::player() const { return player_ ? player_->name() : std::nullopt; }

Task<std::string> WebCatalogue::stream(std::string id) {
    if (!MusicLink::isCatalogID(id)) throw MusicServiceError("That isn't on TIDAL any more.");
    const json::Value answer = co_await get("tracks/" + id + "/stream");
    const json::Value* address = answer.is_object() ? korvel::json::find(answer, "url") : nullptr;
    const std::string text = address != nullptr && address->is_string() ? address->get<std::string>() : "";
    // Only what the player is meant to fetch: never a file or another scheme here.
    const QUrl url = text.size() <= kMaxAddress ? QUrl(QString::fromStdString(text), QUrl::StrictMode) : QUrl();
    const bool sameOrigin = url.scheme() == endpoints_.api.scheme() && url.host() == endpoints_.api.host() &&
                            url.port() == endpoints_.api.port();
    if (!url.isValid() || url.host().isEmpty() || (url.scheme() != "https" && !sameOrigin))
        throw MusicServiceError("TIDAL didn't give a song this computer can play. Try again.");
    co_return url.toString(QUrl::FullyEncoded).toStdString();
}

Task<std::vector<std::string>> WebCatalogue::streams(std::vector<QueueEntry> entries) {
    std::vector<std::string> out;
    for (const QueueEntry& entry : entries) {
        if (out.size() >= kMostHandedOn) break;
        if (entry.service != "tidal") break;  // the songs to come end where another service's begin
        out.push_back(co_await stream(entry.id));
    }
    co_return out;
}

Task<void> WebCatalogue::play(QueueEntry entry, std::vector<QueueEntry> then, bool append) {
    if (!player_) throw MusicServiceError("TIDAL can't play on this computer: there's no TIDAL player here.");
    if (append) {
        // A player without a list of songs to come can't put one after what plays: asked
        // before the service is.
        const bool queues = co_await player_->queues();
        if (!queues) throw MusicServiceError(DesktopPlayer::kCantQueue);
        then.insert(then.begin(), entry);
        std::vector<std::string> addresses = co_await streams(std::move(then));
        co_await player_->queue(std::move(addresses));
        co_return;
    }
    const std::string address = co_await stream(entry.id);
    co_await player_->open(address);
    // The song plays: the songs to come follow it where the player keeps a list, and are
    // otherwise handed on one by one as each plays.
    if (then.empty()) co_return;
    if (then.size() >= kMostHandedOn) then.resize(kMostHandedOn - 1);
    const bool queues = co_await player_->queues();
    if (!queues) co_return;
    try {
        std::vector<std::string> addresses = co_await streams(std::move(then));
        co_await player_->queue(std::move(addresses));
    } catch (const Cancelled&) {
        throw;
    } catch (const MusicServiceError&) {
        // What plays plays: the songs to come are handed on again later.
    }
}

std::string WebCatalogue::signInSecret() { return pkce::verifier(); }

std::string WebCatalogue::callback(const std::string& origin) { return origin + "/remote/tidal/callback"; }

std::string WebCatalogue::signInPage(const std::string& loginID, const std::string& secret, const std::string& origin) {
    return signInPageTo(callback(origin), loginID, secret, kPhoneScopes);
}

void WebCatalogue::keep(const std::string& tokens) {
    if (tokens_) tokens_->write("tokens", tokens);
}

void WebCatalogue::forget() {
    if (tokens_) tokens_->remove("tokens");
}

std::string WebCatalogue::signInPageTo(const std::string& redirect, const std::string& state, const std::string& secret,
                                       const std::string& scopes) const {
    QUrl url = endpoints_.authorize;
    QUrlQuery query;
    const std::vector<std::pair<QString, QString>> fields = {
        {"response_type", "code"},
        {"client_id", QString::fromStdString(endpoints_.clientID)},
        {"redirect_uri", QString::fromStdString(redirect)},
        {"scope", QString::fromStdString(scopes)},
        {"code_challenge_method", "S256"},
        {"code_challenge", QString::fromStdString(pkce::challenge(secret))},
        {"state", QString::fromStdString(state)}};
    for (const auto& [k, v] : fields) query.addQueryItem(k, QString::fromUtf8(QUrl::toPercentEncoding(v)));
    url.setQuery(query);
    return url.toString(QUrl::FullyEncoded).toStdString();
}

Task<MusicService::SignedIn> WebCatalogue::finishSignIn(std::string secret, std::string returnedTo, json::Value finish) {
    const auto code = textOf(finish, "code");
    if (!code || code->empty() || returnedTo.empty())
        throw MusicServiceError("That sign-in didn't come back whole. Sign in again.");
    Tokens tokens = co_await tokenRequest(codeForm(*code, secret, returnedTo, endpoints_.clientID));
    HttpExchange exchange = co_await send(bearerGet(endpoints_.api.resolved(QUrl("users/me")), tokens.access));
    if (exchange.response.status != 200 || exchange.body.size() > kMaxAnswer) throw MusicServiceError(kUnreachable);
    json::Value user;
    try {
        user = korvel::json::parse(exchange.body);
    } catch (const korvel::json::Error&) {
        throw MusicServiceError(kUnreachable);
    }
    SignedIn out;
    out.account = json::Value::object();
    const auto name = textOf(user, "name");
    const auto country = textOf(user, "country");
    out.account["name"] = name ? json::Value(*name) : json::Value(nullptr);
    out.account["country"] = country ? json::Value(*country) : json::Value(nullptr);
    out.account["storefront"] = nullptr;
    json::Value kept = json::Value::object();
    kept["access_token"] = tokens.access;
    kept["refresh_token"] = tokens.refresh;
    out.tokens = korvel::json::write(kept);
    co_return out;
}

}  // namespace korvel::app
