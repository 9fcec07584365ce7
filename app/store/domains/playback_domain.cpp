// What plays and the music seen playing.
#include "app/store/domains/playback_domain.h"

namespace korvel::app {

std::shared_ptr<SeenMusic> PlaybackDomain::seen() {
    if (!seenMusic && history) seenMusic = history();
    return seenMusic;
}

void PlaybackDomain::adoptNowPlaying(std::optional<NowPlayingFormat> playing) {
    if (nowPlaying.peek() != playing) nowPlaying.set(std::move(playing));
}

void PlaybackDomain::notePlaying(bool contextOn, std::chrono::system_clock::time_point at) {
    const auto& now = nowPlaying.peek();
    if (contextOn && now && now->playing.value_or(false) && seenMusic) seenMusic->saw(*now, at);
}

}  // namespace korvel::app
