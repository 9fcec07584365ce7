// What the bridge keeps the daemon told while it holds the player stream: the streaming
// service's status whenever it changes, and what its desktop player does, so that the
// daemon knows when to feed the phones' queue.
#include "app/player/player_bridge.h"

#include "app/client/zov_error.h"
#include "app/player/tidal_account.h"

namespace korvel::app {

namespace {

// `player`: the name the desktop player that opened the last song goes by in what plays,
// so that the daemon knows the service's songs when that player shows them.
PlayerStateRequest stateBody(const std::string& service, PlayerState state, const std::optional<std::string>& player,
                             const std::optional<std::string>& bus) {
    PlayerStateRequest body{service, state, std::nullopt, std::nullopt};
    if (player && !player->empty() && player->size() <= 255) body.app = *player;
    if (bus && !bus->empty() && bus->size() <= 255) body.player = *bus;
    return body;
}

Task<std::optional<MusicState>> libraryState(std::shared_ptr<MusicService> apple, MusicStateReporter::Read read) {
    if (apple && apple->player()) co_return std::nullopt;
    co_return co_await read();
}

}  // namespace

MusicStateReporter::Read PlayerBridge::unlessInBrowser(MusicStateReporter::Read read) const {
    // Once an Apple Music song was followed in the browser, its player there is Apple
    // Music's (told with the other service's, see `tellState`), not the music library's.
    return [apple = streaming("apple"), read = std::move(read)] { return libraryState(apple, read); };
}

void PlayerBridge::readMusicWith(MusicStateReporter::Read read, MusicStateReporter::Follow follow) {
    const bool started = musicState_->started();
    musicState_ = std::make_unique<MusicStateReporter>(client_, main_, unlessInBrowser(std::move(read)), std::move(follow));
    musicState_->log = [this](const std::string& line) { log(line); };
    if (started) musicState_->start();
}

bool PlayerBridge::due(const PlayerStateRequest& state, const std::optional<PlayerStateRequest>& last,
                       std::optional<Executor::TimePoint> at, Executor::TimePoint now, Executor::Duration resend) {
    return !last || *last != state || !at || now - *at >= resend;
}

Task<std::optional<NowPlaying>> PlayerBridge::nowPlaying() {
    try {
        auto reading = client_.revisioned<NowPlaying>("GET", "/now-playing");
        auto reply = co_await std::move(reading);
        co_return std::move(reply.reply);
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

Task<void> PlayerBridge::announce(std::shared_ptr<PlayerBridge> self, Executor::Duration every) {
    // Forgotten with the stream: every stream is told the status at least once.
    std::optional<PlayerStatus> toldStatus;
    Told tidalTold;
    Told appleTold;
    for (;;) {
        PlayerStatus status = self->status();
        if (status != toldStatus) {
            try {
                co_await self->client_.revisioned<EmptyReply, PlayerStatus>("POST", "/streaming/player/status", status);
                self->statusFailure_.worked();
                toldStatus = std::move(status);
            } catch (const Cancelled&) {
                throw;
            } catch (const ZovError& e) {
                // 409: the daemon hasn't attached this stream yet; told again next pass.
                if (e.status != 409) self->statusFailure_.failed(e);
            } catch (const std::exception& e) {
                self->statusFailure_.failed(e);
            }
        }
        co_await self->tellState("tidal", tidalTold);
        co_await self->tellState("apple", appleTold);
        co_await sleep(every);
    }
}

Task<void> PlayerBridge::tellState(std::string name, Told& told) {
    std::shared_ptr<MusicService> music = streaming(name);
    if (!music || !music->signedIn()) co_return;
    // Apple Music's player is told once a song of it was followed in the browser; until
    // then the music state reporter tells the music library's.
    if (name == "apple" && (!music->player() || !appleOn())) co_return;
    // The player that plays the service's songs tells its own state where it can
    // (the browser's player showing the song); otherwise what plays here tells.
    std::optional<PlayerState> state;
    bool unseen = false;
    try {
        state = co_await music->playerState();
    } catch (const PlayerUnseen&) {
        unseen = true;
    }
    if (!state && !unseen) {
        std::optional<NowPlaying> now;
        try {
            auto reading = client_.revisioned<NowPlaying>("GET", "/now-playing");
            now = (co_await std::move(reading)).reply;
            nowPlayingFailure_.worked();
        } catch (const Cancelled&) {
            throw;
        } catch (const std::exception& e) {
            nowPlayingFailure_.failed(e);
        }
        state = TidalAccount::state(music->player(), now);
    }
    std::optional<std::string> player = music->player();
    std::optional<std::string> bus = music->playerBus();
    // Both services' songs may open in the one browser: it stands for the one whose song
    // started last, so that what it shows is filed under that service alone.
    const std::shared_ptr<MusicService> other = streaming(name == "tidal" ? "apple" : "tidal");
    if (other && !lastStarted_.empty() && lastStarted_ != name && other->player() == player) player.reset(), bus.reset();
    // A new player is told at once, as a new state is. A player that can't be seen tells
    // nothing: what was told last stands.
    const PlayerStateRequest body = stateBody(name, state.value_or(PlayerState::notRunning), player, bus);
    if (!state || !due(body, told.state, told.at, main_.now(), limits_.resend)) co_return;
    // A failed post counts as told: it is tried again at the next resend.
    told.state = body;
    try {
        co_await client_.revisioned<EmptyReply, PlayerStateRequest>("POST", "/streaming/player/state", body);
        stateFailure_.worked();
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& e) {
        stateFailure_.failed(e);
    }
    told.at = main_.now();
}

}  // namespace korvel::app
