// What plays and the music seen playing.
#include "app/store/domains/playback_domain.h"

#include "app/json/coding.h"
#include "app/store/domains/plugins_domain.h"
#include "app/store/domains/volume_domain.h"

namespace korvel::app {

std::shared_ptr<SeenMusic> PlaybackDomain::seen() {
    // An empty result of the maker is not final: the next call asks the maker again.
    if (!seenMusic_ && history) seenMusic_ = history();
    return seenMusic_;
}

void PlaybackDomain::adoptNowPlaying(std::optional<NowPlayingFormat> playing) {
    if (nowPlaying_.peek() != playing) nowPlaying_.set(std::move(playing));
}

void PlaybackDomain::nowPlayingCame(const std::string& data) {
    adoptNowPlaying(json::decode<std::optional<NowPlayingFormat>>(data));
}

void PlaybackDomain::notePlaying(bool contextOn, std::chrono::system_clock::time_point at) {
    const auto& now = nowPlaying_.peek();
    // Never makes the record: until `seen` has made one, tracks go by unrecorded. A report without
    // a playing flag counts as not playing.
    if (contextOn && now && now->playing.value_or(false) && seenMusic_) seenMusic_->saw(*now, at);
}

void PlaybackDomain::follow(Follows f) {
    // The copied `f` still refers to the plugins domain and the caller's `checkReminder`, so both
    // must outlive this observer; a reminder function assigned later is picked up.
    nowPlaying_.onChange([this, f](const std::optional<NowPlayingFormat>& previous) {
        const auto& now = nowPlaying_.peek();
        if (previous == now) return;
        // `pluginEnabled` is true for a plugin that is not hosted, so the settings alone decide
        // then.
        const bool contextOn = f.plugins.plugins().peek() && f.plugins.plugins().peek()->contextEQ && f.plugins.pluginEnabled("context-eq");
        notePlaying(contextOn, f.now());
        if (f.checkReminder) f.checkReminder();
    });
}

}  // namespace korvel::app
