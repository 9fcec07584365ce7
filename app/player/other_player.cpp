// The other player paused around a song a phone starts, so that one plays at a time:
// TIDAL's song in the browser, and the desktop's own music player (every other media
// player on the session bus, `music`). What can't be paused plays on, and the log says so.
#include "app/player/player_bridge.h"

namespace korvel::app {

namespace {

const char* const kTidal = "tidal";
const char* const kApple = "apple";

// The players in a log line: "vlc", "vlc and mpv"; "the music player" when unnamed.
std::string named(const std::vector<std::string>& names) {
    if (names.empty()) return "the music player";
    std::string out = names.front();
    for (std::size_t i = 1; i < names.size(); ++i) out += (i + 1 == names.size() ? " and " : ", ") + names[i];
    return out;
}

}  // namespace

Task<bool> PlayerBridge::pauseOthers(std::string before, std::optional<std::string> switched) {
    auto tidal = services_.find(kTidal);
    if (before != kTidal && tidal != services_.end() && tidal->second) co_await tidal->second->pause();
    if (before == kApple) co_return false;
    if (switched == kApple) {
        // The queue leaves the music player: it plays on until TIDAL plays, so that
        // the change is heard as one.
        const std::optional<MusicState> state = co_await music.state();
        if (state == MusicState::playing) co_return true;
    }
    co_await pauseMusic();
    co_return false;
}

Task<bool> PlayerBridge::pauseMusic() {
    const std::optional<MusicState> state = co_await music.state();
    if (state == MusicState::playing) {
        const bool paused = co_await music.pause();
        if (paused) co_return true;
    } else if (state) {
        co_return false;
    }
    // The music player can't be told or didn't take it: korveld pauses what it hears
    // playing, unless that is TIDAL's player.
    const std::optional<NowPlaying> now = co_await nowPlaying();
    auto tidal = services_.find(kTidal);
    const std::optional<std::string> tidalPlayer = tidal != services_.end() && tidal->second ? tidal->second->player() : std::nullopt;
    if (!now || !now->playing || !now->app || now->app == tidalPlayer) co_return false;
    try {
        const std::map<std::string, std::string> body{{"command", "pause"}};
        co_await client_.revisioned<EmptyReply, std::map<std::string, std::string>>("POST", "/media", body);
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception&) {
        // Sent: whether korveld's player took it is read back below.
    }
    // A player that refused the bus's pause may refuse korveld's too: where the bus
    // still hears it playing, it didn't pause.
    co_return co_await music.state() != MusicState::playing;
}

Task<void> PlayerBridge::stillPlaying(std::string besides) {
    CancelToken token = co_await currentToken();
    if (token.cancelled()) co_return;
    const std::optional<NowPlaying> now = co_await nowPlaying();
    auto tidal = services_.find(kTidal);
    std::shared_ptr<MusicService> tidalService = tidal != services_.end() ? tidal->second : nullptr;
    const std::optional<std::string> tidalPlayer = tidalService ? tidalService->player() : std::nullopt;
    if (besides != kApple) {
        const std::optional<MusicState> state = co_await music.state();
        // Unknown to the bus, what korveld hears playing that isn't TIDAL's player counts.
        const bool plays = state ? *state == MusicState::playing
                                 : now && now->playing && now->app && now->app != tidalPlayer;
        if (plays) {
            const std::vector<std::string> names = co_await music.playing();
            const bool paused = co_await pauseMusic();
            if (paused)
                log("korvel: paused " + named(names) + " that kept playing");
            else
                log("korvel: " + named(names) + " kept playing; it didn't pause when korvel asked");
        }
    }
    if (besides == kTidal || !tidalService) co_return;
    const bool paused = co_await tidalService->pause();
    if (paused) {
        log("korvel: paused TIDAL that kept playing");
        co_return;
    }
    bool heard = now && tidalPlayer && now->app == tidalPlayer && now->playing;
    if (now && now->others && tidalPlayer)
        for (const auto& other : *now->others) heard = heard || other.app == tidalPlayer;
    if (heard) log("korvel: TIDAL kept playing in the browser; it didn't pause when korvel asked");
}

Task<void> PlayerBridge::afterStart(Started started) {
    try {
        if (started.pauseMusicAfter) co_await pauseMusic();
        co_await stillPlaying(started.service);
    } catch (const Cancelled&) {
        // A newer "set", or the bridge stopping: what follows is theirs.
        co_return;
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(main_.now() - started.at).count();
    capture(events::remoteStreamingPlayed(false, static_cast<std::int64_t>(ms), started.service));
}

}  // namespace korvel::app
