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
PlayerStateRequest stateBody(PlayerState state, const std::optional<std::string>& player,
                             const std::optional<std::string>& bus) {
    PlayerStateRequest body{"tidal", state, std::nullopt, std::nullopt};
    if (player && !player->empty() && player->size() <= 255) body.app = *player;
    if (bus && !bus->empty() && bus->size() <= 255) body.player = *bus;
    return body;
}

}  // namespace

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
    std::optional<PlayerStateRequest> toldState;
    std::optional<Executor::TimePoint> toldAt;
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
        auto it = self->services_.find("tidal");
        const MusicService* music = it == self->services_.end() ? nullptr : it->second.get();
        if (music != nullptr && music->signedIn()) {
            // The player that plays the service's songs tells its own state where it can
            // (the browser's player showing the song); otherwise what plays here tells.
            std::optional<PlayerState> state;
            bool unseen = false;
            try {
                state = co_await it->second->playerState();
            } catch (const PlayerUnseen&) {
                unseen = true;
            }
            if (!state && !unseen) {
                std::optional<NowPlaying> now;
                try {
                    auto reading = self->client_.revisioned<NowPlaying>("GET", "/now-playing");
                    now = (co_await std::move(reading)).reply;
                    self->nowPlayingFailure_.worked();
                } catch (const Cancelled&) {
                    throw;
                } catch (const std::exception& e) {
                    self->nowPlayingFailure_.failed(e);
                }
                state = TidalAccount::state(music->player(), now);
            }
            const std::optional<std::string> player = music->player();
            // A new player is told at once, as a new state is. A player that can't be
            // seen tells nothing: what was told last stands.
            const PlayerStateRequest told = stateBody(state.value_or(PlayerState::notRunning), player, music->playerBus());
            if (state && due(told, toldState, toldAt, self->main_.now(), self->limits_.resend)) {
                // A failed post counts as told: it is tried again at the next resend.
                toldState = told;
                try {
                    co_await self->client_.revisioned<EmptyReply, PlayerStateRequest>("POST", "/streaming/player/state",
                                                                                      told);
                    self->stateFailure_.worked();
                } catch (const Cancelled&) {
                    throw;
                } catch (const std::exception& e) {
                    self->stateFailure_.failed(e);
                }
                toldAt = self->main_.now();
            }
        }
        co_await sleep(every);
    }
}

}  // namespace korvel::app
