// TIDAL's songs played in its web player in the user's browser. The web API describes
// songs but carries no audio for another player (its playback resources are for TIDAL's
// own players), so a song opens as its public web address and the browser's media player
// showing it is followed.
#include "app/player/web_catalogue.h"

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
    if (tidalPlayer()) co_return co_await tidal_->pause();
    co_return co_await player_->pause();
}

Task<void> WebCatalogue::play(QueueEntry entry, std::vector<QueueEntry> then, bool append) {
    if (!player_) throw MusicServiceError(kNoPlayer);
    // Asked before the service is: without its playlists the web player can't take it.
    if (append && !made_) throw MusicServiceError(player_->site().cantQueue());
    // The id becomes one segment of the song's address: only the catalogue's own.
    auto ours = [](const QueueEntry& e) { return e.service == "tidal" && MusicLink::isCatalogID(e.id) && PhoneSignIns::isPathID(e.id); };
    if (!ours(entry)) throw MusicNotInCatalogue("That isn't on TIDAL any more.");
    // Songs whose id isn't the catalogue's end the run of songs a playlist takes.
    for (QueueEntry& next : then)
        if (next.service == "tidal" && !ours(next)) next.service = "tidal-unknown";
    if (append) co_return co_await forPhone(tidalPlayer()->append(std::move(entry), std::move(then)));
    // A song that doesn't stream in this computer's region would open a page that can't
    // play it: the phone is told so instead.
    std::vector<std::string> asked;
    asked.push_back(entry.id);
    std::optional<BrowserPlayer::Song> song = BrowserPlayer::recorded(entry, co_await available(std::move(asked)));
    if (!song) throw MusicServiceError(kCantPlayHere);
    if (!made_) co_return co_await player_->open(std::move(*song));
    // The web player shows the catalogue's record of it, not what a phone said.
    entry.title = song->title;
    entry.artist = song->artist;
    if (song->seconds) entry.duration = song->seconds;
    std::exception_ptr failure;
    try {
        co_await tidalPlayer()->set(std::move(entry), std::move(then));
    } catch (const Cancelled&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    try {
        std::rethrow_exception(failure);
    } catch (const TidalError& e) {
        if (e.kind() == TidalError::Kind::notInstalled) throw MusicServiceError(player_->site().notOpened());
        if (e.kind() == TidalError::Kind::didNotStart) throw MusicServiceError(player_->site().notStarted());
    } catch (...) {
    }
    rethrowForPhone(failure);
}

const std::shared_ptr<TidalPlayer>& WebCatalogue::tidalPlayer() {
    if (!tidal_ && player_ && made_) {
        tidal_ = std::make_shared<TidalPlayer>(api_, host(), made_, kConfirm, endpoints_.web, main_);
        player_->findWithin = kConfirm;
    }
    return tidal_;
}

// TIDAL's player here is its web player in the browser, followed over the bus: what
// plays is what the followed player shows, a media command goes to it, a link opens in
// the browser, and pressing a song's Play is opening the song's own page. The web player
// has no queue this computer can add to or take from.
TidalPlayer::Host WebCatalogue::host() {
    TidalPlayer::Host host;
    std::shared_ptr<BrowserPlayer> player = player_;
    host.nowPlaying = [player]() { return player->nowPlaying(TidalPlayer::kApp); };
    // The browser plays in real time, whatever clock the application's timers keep.
    host.sleep = [player](Executor::Duration span) { return player->wait(span); };
    host.monotonic = [] { return Executor::Clock::now(); };
    host.media = [player](std::string command) -> Task<void> {
        std::string method = command == "next" ? "Next" : command == "pause" ? "Pause" : command;
        Task<bool> sending = player->command(std::move(method));
        co_await std::move(sending);
    };
    host.open = [this, player](const QUrl& link, const std::vector<QueueEntry>& songs) {
        if (songs.empty()) return true;
        std::vector<BrowserPlayer::Song> others;
        for (std::size_t i = 1; i < songs.size(); ++i)
            others.push_back({songs[i].id, songs[i].title, songs[i].artist, songs[i].duration});
        BrowserPlayer::Song first{songs.front().id, songs.front().title, songs.front().artist, songs.front().duration};
        // Found, or not, within the wait: the player reads the outcome off what plays.
        opening_ = ScopedJob(spawn(main_, [](std::shared_ptr<BrowserPlayer> player, BrowserPlayer::Song first, QUrl link,
                                             std::vector<BrowserPlayer::Song> others) -> Task<void> {
            Task<void> opening = player->open(std::move(first), std::move(link), std::move(others));
            try {
                co_await std::move(opening);
            } catch (const MusicServiceError&) {
            }
        }(player, std::move(first), link, std::move(others))));
        return true;
    };
    host.play = [player](QueueEntry entry) -> Task<bool> {
        BrowserPlayer::Song song{entry.id, entry.title, entry.artist, entry.duration};
        std::vector<BrowserPlayer::Song> none;
        Task<void> opening = player->open(std::move(song), std::nullopt, std::move(none));
        try {
            co_await std::move(opening);
        } catch (const MusicServiceError&) {
            co_return false;
        }
        co_return true;
    };
    return host;
}

WebCatalogue::~WebCatalogue() {
    if (tidal_) tidal_->reset();
}

void WebCatalogue::reset() {
    if (tidal_) tidal_->reset();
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
    // Before the web player is set, a player of its own does the deleting.
    std::shared_ptr<TidalPlayer> sweeper = tidalPlayer();
    if (!sweeper) sweeper = std::make_shared<TidalPlayer>(api_, TidalPlayer::Host{}, made_, kConfirm, endpoints_.web, main_);
    co_await sweeper->sweep();
}

}  // namespace korvel::app
