// TIDAL's songs played in its web player in the user's browser. The web API describes
// songs but carries no audio for another player (its playback resources are for TIDAL's
// own players), so a song opens as its public web address and the browser's media player
// showing it is followed.
#include "app/player/web_catalogue.h"

#include <set>

#include "app/player/tidal_queue.h"
#include "app/redaction/failure_note.h"
#include "app/secrets/phone_sign_ins.h"
#include "app/support/log.h"

namespace korvel::app {

namespace {

const char* const kNoPlayer = "TIDAL can't play on this computer: there's no TIDAL player here.";

}  // namespace

std::optional<std::string> WebCatalogue::player() const { return player_ ? player_->name() : std::nullopt; }

std::optional<std::string> WebCatalogue::playerBus() const { return player_ ? player_->busName() : std::nullopt; }

Task<std::optional<PlayerState>> WebCatalogue::playerState() {
    if (!player_) co_return std::nullopt;
    co_return co_await player_->seen();
}

Task<bool> WebCatalogue::pause() {
    if (!player_) co_return false;
    co_return co_await player_->pause();
}

Task<void> WebCatalogue::play(QueueEntry entry, std::vector<QueueEntry> then, bool append) {
    if (!player_) throw MusicServiceError(kNoPlayer);
    // Asked before the service is: without its playlists the web player can't take it.
    if (append && !made_) throw MusicServiceError(player_->site().cantQueue());
    // The id becomes one segment of the song's address: only the catalogue's own.
    auto ours = [](const QueueEntry& e) { return e.service == "tidal" && MusicLink::isCatalogID(e.id) && PhoneSignIns::isPathID(e.id); };
    if (!ours(entry)) throw MusicNotInCatalogue("That isn't on TIDAL any more.");
    if (append) {
        // The songs to come, up to the first that isn't TIDAL's.
        std::vector<QueueEntry> songs{entry};
        for (const QueueEntry& next : then) {
            if (!ours(next) || songs.size() >= TidalLibrary::kMostSongsAdded) break;
            songs.push_back(next);
        }
        std::vector<std::string> tracks;
        for (const QueueEntry& song : songs) tracks.push_back(song.id);
        auto making = forPhone(api_->create(TidalLibrary::kName, TidalLibrary::kDescription, std::move(tracks)));
        const std::string id = co_await std::move(making);
        made_->add(id);
        // One made before and never opened stays kept: the next start deletes it.
        prepared_ = Prepared{id, std::move(songs)};
        co_return;
    }
    std::optional<QUrl> page;
    if (prepared_ && prepared_->songs.front().uid == entry.uid && prepared_->songs.front().id == entry.id) {
        QUrl list = endpoints_.web;
        QString path = list.path(QUrl::FullyEncoded);
        if (!path.endsWith('/')) path += '/';
        list.setPath(path + "playlist/" + QString::fromStdString(prepared_->id), QUrl::StrictMode);
        page = list;
    }
    prepared_.reset();
    // A song that doesn't stream in this computer's region would open a page that can't
    // play it: the phone is told so instead.
    std::vector<std::string> asked;
    asked.push_back(entry.id);
    std::optional<BrowserPlayer::Song> song = BrowserPlayer::recorded(entry, co_await available(std::move(asked)));
    if (!song) throw MusicServiceError(kCantPlayHere);
    co_await player_->open(std::move(*song), page);
}

void WebCatalogue::started() {
    if (!made_ || swept_ || !signedIn()) return;
    swept_ = true;
    sweeping_ = ScopedJob(spawn(main_, sweep()));
}

Task<void> WebCatalogue::sweepNow() {
    swept_ = true;
    co_await sweep();
}

Task<void> WebCatalogue::sweep() {
    if (!made_) co_return;
    std::vector<std::string> ids = made_->ids();
    try {
        const std::vector<TidalPlaylistInfo> mine = co_await api_->mine();
        const std::vector<std::string> kept = made_->ids();
        ids = TidalQueue::leftovers(mine, std::set<std::string>(kept.begin(), kept.end()));
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception&) {
        // Unlisted: the ids kept are deleted all the same.
    }
    for (const std::string& id : ids) {
        if (prepared_ && prepared_->id == id) continue;
        std::optional<std::string> failure;
        try {
            co_await api_->remove(id);
        } catch (const Cancelled&) {
            throw;
        } catch (const TidalError& e) {
            // In words: a refusal's status is no sentence.
            if (e.kind() == TidalError::Kind::failed)
                failure = e.status() == 0 ? "TIDAL didn't answer" : "TIDAL refused it";
            else if (e.kind() != TidalError::Kind::notFound)
                failure = e.what();
        } catch (const std::exception& e) {
            failure = FailureNote::why(e, FailureNote::identity());
        }
        if (failure) {
            // Kept: the next start tries again.
            appLog("korvel: couldn't delete one of korvel's TIDAL playlists: " + *failure);
            continue;
        }
        made_->remove(id);
    }
}

}  // namespace korvel::app
