// The other player paused around a song a phone starts, so that one plays at a time:
// TIDAL's song and Apple Music's in the browser, and the desktop's own music player (every
// other media player on the session bus, `music`). Neither service's songs play in that
// music player here, so it is paused before either's song. What can't be paused plays
// on, and the log says so.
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

std::shared_ptr<MusicService> PlayerBridge::streaming(const std::string& service) const {
    auto it = services_.find(service);
    return it == services_.end() ? nullptr : it->second;
}

Task<bool> PlayerBridge::songPlays(std::string service) {
    std::shared_ptr<MusicService> music = streaming(service);
    if (!music) co_return false;
    std::optional<PlayerState> state;
    try {
        state = co_await music->playerState();
    } catch (const PlayerUnseen&) {
    }
    co_return state == PlayerState::playing;
}

Task<bool> PlayerBridge::pauseOthers(std::string before, std::optional<std::string> switched) {
    std::shared_ptr<MusicService> tidal = streaming(kTidal);
    if (before != kTidal && tidal) co_await tidal->pause();
    if (before == kApple) {
        // Its song opens in the browser, not in the music player: that is paused too.
        co_await pauseMusicPlayer();
        co_return false;
    }
    if (switched == kApple) {
        // The queue leaves Apple Music: what plays plays on until TIDAL plays, so that
        // the change is heard as one.
        const std::optional<MusicState> state = co_await music.state();
        if (state == MusicState::playing) co_return true;
        const bool song = co_await songPlays(kApple);
        if (song) co_return true;
    }
    co_await pauseMusic();
    co_return false;
}

Task<bool> PlayerBridge::pauseMusic() {
    // Apple Music's song in the browser, where it plays, then the music player.
    std::shared_ptr<MusicService> apple = streaming(kApple);
    bool song = false;
    if (apple) {
        const bool plays = co_await songPlays(kApple);
        if (plays) song = co_await apple->pause();
    }
    const bool player = co_await pauseMusicPlayer();
    co_return song || player;
}

Task<bool> PlayerBridge::pauseMusicPlayer() {
    const std::optional<MusicState> state = co_await music.state();
    if (state == MusicState::playing) {
        const bool paused = co_await music.pause();
        if (paused) co_return true;
    } else if (state) {
        co_return false;
    }
    // The music player can't be told or didn't take it: korveld pauses what it hears
    // playing, unless that is a browser a phone's song plays in.
    const std::optional<NowPlaying> now = co_await nowPlaying();
    const std::shared_ptr<MusicService> tidal = streaming(kTidal);
    const std::shared_ptr<MusicService> apple = streaming(kApple);
    const std::optional<std::string> tidalPlayer = tidal ? tidal->player() : std::nullopt;
    const std::optional<std::string> applePlayer = apple ? apple->player() : std::nullopt;
    if (!now || !now->playing || !now->app || now->app == tidalPlayer || now->app == applePlayer) co_return false;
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
    std::shared_ptr<MusicService> tidalService = streaming(kTidal);
    std::shared_ptr<MusicService> appleService = streaming(kApple);
    const std::optional<std::string> tidalPlayer = tidalService ? tidalService->player() : std::nullopt;
    const std::optional<std::string> applePlayer = appleService ? appleService->player() : std::nullopt;
    // The music player plays neither service's songs here: it is looked at after both.
    const std::optional<MusicState> state = co_await music.state();
    // Unknown to the bus, what korveld hears playing that isn't a phone's song counts.
    const bool plays = state ? *state == MusicState::playing
                             : now && now->playing && now->app && now->app != tidalPlayer && now->app != applePlayer;
    if (plays) {
        const std::vector<std::string> names = co_await music.playing();
        const bool paused = co_await pauseMusicPlayer();
        if (paused)
            log("korvel: paused " + named(names) + " that kept playing");
        else
            log("korvel: " + named(names) + " kept playing; it didn't pause when korvel asked");
    }
    bool appleOn = false;
    if (besides != kApple && appleService) appleOn = co_await songPlays(kApple);
    if (appleOn) {
        const bool pausedApple = co_await appleService->pause();
        if (pausedApple)
            log("korvel: paused Apple Music that kept playing");
        else
            log("korvel: Apple Music kept playing in the browser; it didn't pause when korvel asked");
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
