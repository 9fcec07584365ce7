/*
 * Sorts out which browse requests belong to a phone's own account, wraps that phone's kept sign-in
 * as a token store, and adjusts a fetched page to what this computer can play. `check` gathers
 * candidate ids with `songs`, asks the computer's service about them in one call, and gives `mark`
 * the ids to leave alone. `songs` and `mark` use the same test for a candidate, so the two must
 * change together. The token store keeps no copy: it rereads the shared item at every access.
 */
#include "app/player/phone_browse.h"

#include <algorithm>

#include "base/json.h"

namespace korvel::app::PhoneBrowse {

namespace {

// A kept phone sign-in is {"account": {...}, "tokens": "<the service's token JSON>"}.
class PhoneTokens final : public SecretStore {
public:
    explicit PhoneTokens(std::shared_ptr<PhoneItem> item) : item_(std::move(item)) {}
    // A string comes back as it is and an object as JSON text, so "tokens" yields the token JSON
    // itself while "account" is serialized here.
    std::optional<std::string> read(const std::string& key) override {
        const json::Value kept = held();
        const json::Value* value = kept.is_object() ? korvel::json::find(kept, key.c_str()) : nullptr;
        if (value == nullptr) return std::nullopt;
        if (value->is_string()) return value->get<std::string>();
        if (value->is_object()) return korvel::json::write(*value);
        return std::nullopt;
    }
    // Rereads the sign-in and changes just its tokens. When none is held any more, a late token
    // refresh writes nothing, rather than creating a sign-in without an account.
    void write(const std::string& key, const std::string& value) override {
        if (key != "tokens") return;
        json::Value kept = held();
        if (!kept.is_object()) return;
        kept["tokens"] = value;
        item_->write(korvel::json::write(kept));
    }
    void remove(const std::string& key) override {
        if (key != "tokens") return;
        json::Value kept = held();
        if (!kept.is_object()) return;
        kept.erase("tokens");
        item_->write(korvel::json::write(kept));
    }

private:
    // Null stands for both an absent and an unparsable sign-in; callers test `is_object()` before
    // touching it.
    json::Value held() {
        auto text = item_->read();
        if (!text) return nullptr;
        try {
            return korvel::json::parse(*text);
        } catch (const korvel::json::Error&) {
            return nullptr;
        }
    }
    std::shared_ptr<PhoneItem> item_;
};

std::string regionShown(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); });
    return text;
}

}  // namespace

std::string title(const std::string& service) { return service == "tidal" ? "TIDAL" : "Apple Music"; }

bool ownsKind(const PlayerBrowse& request) {
    const bool tidal = request.service == "tidal";
    // A missing id counts as empty, so a "tidal" playlist without an id is the phone's own, while
    // an "apple" one isn't.
    const std::string id = request.id.value_or("");
    const std::string& kind = request.kind;
    if (kind == "library-playlists" || kind == "library-albums" || kind == "library-songs" || kind == "library-artists" ||
        kind == "recommendations")
        return true;
    if (kind == "recent") return !tidal;
    if (kind == "playlist") return tidal ? !id.starts_with("sp.") : id.starts_with("p.");
    if (kind == "album") return !tidal && id.starts_with("l.");
    if (kind == "artist") return !tidal && (id.starts_with("r.") || id.starts_with("l."));
    return false;
}

// The `seen` insert is tested last, so an unplayable first copy of a song doesn't hide a playable
// second one.
std::vector<std::string> songs(const BrowsePage& page, const std::string& service) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto& section : page.sections)
        for (const auto& item : section.items)
            if (item.kind == BrowseItem::Kind::song && item.service == service && item.playable && seen.insert(item.id).second)
                out.push_back(item.id);
    return out;
}

BrowsePage mark(BrowsePage page, const std::string& service, const std::set<std::string>& keep, const std::string& why) {
    for (auto& section : page.sections)
        for (auto& item : section.items)
            if (item.kind == BrowseItem::Kind::song && item.service == service && item.playable && !keep.count(item.id)) {
                item.playable = false;
                item.why = why;
            }
    return page;
}

Task<BrowsePage> check(BrowsePage page, std::shared_ptr<MusicService> computer, std::string service,
                       std::function<void(const std::string&)> log) {
    std::vector<std::string> ids = songs(page, service);
    if (ids.empty()) co_return page;
    // Cuts from the end: of 230 distinct songs the first 200 in page order are asked about.
    if (ids.size() > kMostChecked) ids.resize(kMostChecked);
    const std::string named = title(service);
    std::optional<MusicService::Availability> found;
    bool signedOut = false;
    std::string failed;
    try {
        found = co_await computer->available(ids);
    } catch (const Cancelled&) {
        throw;
    } catch (const MusicSignedOut&) {
        signedOut = true;
    } catch (const std::exception& e) {
        failed = e.what();
    }
    // The empty keep set marks every candidate, those past the bound included.
    if (signedOut) co_return mark(std::move(page), service, {}, named + " isn't signed in on this computer.");
    if (!found) {
        log("korvel: couldn't check a phone's " + std::string(service == "tidal" ? "tracks" : "songs") +
            " against this computer's " + named + ": " + failed);
        co_return page;
    }
    // Songs past the bound weren't asked about: they stay as the service gave them.
    std::set<std::string> keep = std::move(found->found);
    // `songs` has to run again before `mark`, which clears the `playable` flag it looks for. With
    // 230 songs, the 30 not asked about join `keep` here.
    const std::set<std::string> asked(ids.begin(), ids.end());
    for (const std::string& id : songs(page, service))
        if (!asked.count(id)) keep.insert(id);
    const std::string region = found->region ? regionShown(*found->region) : std::string("its country");
    co_return mark(std::move(page), service, keep, "Not on this computer's " + named + " (" + region + ").");
}

std::shared_ptr<SecretStore> tokensOf(std::shared_ptr<PhoneItem> item) {
    return item ? std::make_shared<PhoneTokens>(std::move(item)) : nullptr;
}

}  // namespace korvel::app::PhoneBrowse
