// TIDAL's songs played in the desktop's media player, from the addresses the service gives.
#include "app/player/web_catalogue.h"

#include "base/json.h"

namespace korvel::app {

namespace {

const char* const kNoPlayer = "TIDAL can't play on this computer: there's no TIDAL player here.";
const char* const kNotPlayable = "TIDAL didn't give a song this computer can play. Try again.";

std::string addressIn(const std::string& body) {
    try {
        const json::Value answer = korvel::json::parse(body);
        const json::Value* url = answer.is_object() ? korvel::json::find(answer, "url") : nullptr;
        return url != nullptr && url->is_string() ? url->get<std::string>() : "";
    } catch (const korvel::json::Error&) {
        return "";
    }
}

}  // namespace

std::optional<std::string> WebCatalogue::player() const { return player_ ? player_->name() : std::nullopt; }

Task<std::string> WebCatalogue::stream(std::string id) {
    if (!MusicLink::isCatalogID(id)) throw MusicNotInCatalogue("That isn't on TIDAL any more.");
    const std::string body = co_await forPhone(api_->call("GET", "/tracks/" + id + "/stream"));
    const std::string text = addressIn(body);
    // Only what the player is meant to fetch: never a file or another scheme here.
    const QUrl url = text.size() <= kMaxAddress ? QUrl(QString::fromStdString(text), QUrl::StrictMode) : QUrl();
    const QUrl& api = endpoints_.api;
    const bool sameOrigin = url.scheme() == api.scheme() && url.host() == api.host() && url.port() == api.port();
    if (!url.isValid() || url.host().isEmpty() || (url.scheme() != "https" && !sameOrigin))
        throw MusicServiceError(kNotPlayable);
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
    if (!player_) throw MusicServiceError(kNoPlayer);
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

}  // namespace korvel::app
