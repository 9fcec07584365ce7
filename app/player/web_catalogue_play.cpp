// TIDAL's songs played in its web player in the user's browser. The web API describes
// songs but carries no audio for another player (its playback resources are for TIDAL's
// own players), so a song opens as its public web address and the browser's media player
// showing it is followed.
#include "app/player/web_catalogue.h"

#include "app/secrets/phone_sign_ins.h"

namespace korvel::app {

namespace {

const char* const kNoPlayer = "TIDAL can't play on this computer: there's no TIDAL player here.";

}  // namespace

std::optional<std::string> WebCatalogue::player() const { return player_ ? player_->name() : std::nullopt; }

std::optional<std::string> WebCatalogue::playerBus() const { return player_ ? player_->busName() : std::nullopt; }

Task<std::optional<PlayerState>> WebCatalogue::playerState() {
    if (!player_) co_return std::nullopt;
    const std::optional<PlayerState> state = co_await player_->state();
    if (!state) throw PlayerUnseen();
    co_return state;
}

Task<bool> WebCatalogue::pause() {
    if (!player_) co_return false;
    co_return co_await player_->pause();
}

Task<void> WebCatalogue::play(QueueEntry entry, std::vector<QueueEntry>, bool append) {
    if (!player_) throw MusicServiceError(kNoPlayer);
    // Asked before the service is: the web player can't take it whatever it is.
    if (append) throw MusicServiceError(BrowserPlayer::kCantQueue);
    // The id becomes one segment of the song's address: only the catalogue's own.
    if (!MusicLink::isCatalogID(entry.id) || !PhoneSignIns::isPathID(entry.id))
        throw MusicNotInCatalogue("That isn't on TIDAL any more.");
    // A song that doesn't stream in this computer's region would open a page that can't
    // play it: the phone is told so instead.
    std::vector<std::string> asked;
    asked.push_back(entry.id);
    const Availability here = co_await available(std::move(asked));
    if (!here.found.contains(entry.id)) throw MusicServiceError(kCantPlayHere);
    // The browser's player is known by the catalogue's record of the song, not by what a
    // phone says of it.
    BrowserPlayer::Song song{entry.id, entry.title, entry.artist, std::nullopt};
    if (auto record = here.songs.find(entry.id); record != here.songs.end()) {
        song.title = record->second.title;
        song.artist = record->second.artist.value_or(record->second.subtitle);
        song.seconds = record->second.duration;
    }
    co_await player_->open(std::move(song));
}

}  // namespace korvel::app
