// The user's own TIDAL playlists over the web API (JSON:API): POST "/playlists" makes one,
// POST "/playlists/{id}/relationships/items" adds its songs, GET "/playlists" with
// "filter[owners.id]" "me" lists the user's, DELETE "/playlists/{id}" deletes one.
#include "app/player/tidal_api.h"

#include <algorithm>

#include "app/support/defaults.h"
#include "base/json.h"

namespace korvel::app {

namespace {

// Built outside the coroutines: g++ 12 mis-builds braced JSON literals inside one.
std::string makingBody(const std::string& name, const std::string& description) {
    const json::Value making = {
        {"data", {{"type", "playlists"}, {"attributes", {{"name", name}, {"description", description}, {"accessType", "UNLISTED"}}}}}};
    return korvel::json::write(making);
}

// Takes the half-open range [from, to), which must lie within `tracks`; the array keeps the ids in
// the order given.
std::string addingBody(const std::vector<std::string>& tracks, std::size_t from, std::size_t to) {
    json::Value items = json::Value::array();
    for (std::size_t i = from; i < to; ++i) {
        json::Value item = json::Value::object();
        item["id"] = tracks[i];
        item["type"] = "tracks";
        items.push_back(std::move(item));
    }
    json::Value body = json::Value::object();
    body["data"] = std::move(items);
    return korvel::json::write(body);
}

}  // namespace

// Makes an empty playlist first, then adds the songs in batches of at most `kMostSongsAdded`, each
// awaited before the next is sent. Were the limit 20, 45 tracks would go as 0 to 20, 20 to 40 and
// 40 to 45. With no tracks the loop never runs and the id of the empty playlist is returned.
Task<std::string> TidalAPI::create(std::string name, std::string description, std::vector<std::string> tracks) {
    const std::string made = co_await call("POST", "/playlists", {}, std::nullopt, makingBody(name, description));
    const TidalDocument document = TidalDocument::decode(made);
    // The id becomes part of the request paths below, so a reply without a well-formed one ends
    // here, before any song is sent.
    if (document.data.empty() || !isPlaylistID(document.data.front().id)) throw TidalError::failed(0);
    const std::string id = document.data.front().id;
    for (std::size_t from = 0; from < tracks.size(); from += kMostSongsAdded) {
        std::string adding = addingBody(tracks, from, std::min(tracks.size(), from + kMostSongsAdded));
        // C++ allows no co_await inside a catch handler, so the exception is kept here and the
        // deletion is awaited after the handler has ended.
        std::exception_ptr failure;
        try {
            co_await call("POST", "/playlists/" + id + "/relationships/items", {}, std::nullopt, std::move(adding));
        } catch (const Cancelled&) {
            throw;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) continue;
        // No half-filled playlist is left behind, unless deleting it fails too.
        try {
            co_await remove(id);
        } catch (const Cancelled&) {
            throw;
        } catch (...) {
        }
        // The caller learns why adding failed; a failure of the deletion is swallowed so that it
        // can't hide that reason.
        std::rethrow_exception(failure);
    }
    co_return id;
}

// Follows the cursor from page to page and gathers all entries into one list. `kMostPagesListed`
// bounds the loop however many cursors the service hands out, so a very long listing comes back
// cut short, without an error.
Task<std::vector<TidalPlaylistInfo>> TidalAPI::mine() {
    std::vector<TidalPlaylistInfo> out;
    Query query;
    query["filter[owners.id]"] = "me";
    for (int pages = 1;; ++pages) {
        const TidalDocument page = TidalDocument::decode(co_await call("GET", "/playlists", query));
        for (const TidalResource& r : page.data) {
            // An entry whose id `remove` would refuse is of no use to a caller, so it is skipped
            // instead of failing the listing.
            if (r.type != "playlists" || !isPlaylistID(r.id)) continue;
            TidalPlaylistInfo info;
            info.id = r.id;
            if (r.attributes) {
                // A missing name becomes the empty text, while a missing description stays none.
                info.name = r.attributes->name.value_or("");
                info.description = r.attributes->description;
            }
            out.push_back(std::move(info));
        }
        const std::optional<std::string> cursor = page.links ? page.links->nextCursor() : std::nullopt;
        if (!page.links || !page.links->next || !cursor || pages >= kMostPagesListed) break;
        // Replaces the cursor of the page before; the owner filter stays in the query for each
        // request.
        query["page[cursor]"] = *cursor;
    }
    co_return out;
}

Task<void> TidalAPI::remove(std::string id) {
    // The id goes into the path as it is, so a malformed one is answered as not found before any
    // request is sent.
    if (!isPlaylistID(id)) throw TidalError::notFound(std::nullopt);
    co_await call("DELETE", "/playlists/" + id);
}

// Accepts 1 to 64 ASCII letters, digits and hyphens. Characters such as "/", "?" and "%" are
// thereby kept out of the request paths, and the explicit ranges don't depend on the locale.
bool TidalAPI::isPlaylistID(const std::string& id) {
    return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

std::vector<std::string> TidalMade::ids() const {
    return defaults_ ? defaults_->texts(kKey).value_or(std::vector<std::string>{}) : std::vector<std::string>{};
}

// Ids stand oldest first, and a known one keeps its place. Past `kMost` the oldest fall out: were
// the limit 3, adding d to a, b, c would leave b, c, d.
void TidalMade::add(const std::string& id) {
    if (!defaults_) return;
    std::vector<std::string> kept = ids();
    if (std::find(kept.begin(), kept.end(), id) != kept.end()) return;
    kept.push_back(id);
    if (kept.size() > kMost) kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(kept.size() - kMost));
    defaults_->set(kKey, kept);
}

void TidalMade::remove(const std::string& id) {
    if (!defaults_) return;
    std::vector<std::string> kept = ids();
    std::erase(kept, id);
    defaults_->set(kKey, kept);
}

}  // namespace korvel::app
