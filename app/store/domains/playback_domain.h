#pragma once
// `PlaybackDomain`: what plays as the daemon last reported it, and the record of the music
// seen playing while context EQ plays: made on first need by the maker the application
// gives, and kept for the store's life. Main thread only.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/runtime/observed.h"
#include "app/store/seen_music.h"
#include "app/wire/context.h"
#include "app/wire/now_playing.h"

namespace korvel::app {

class PluginsDomain;

class PlaybackDomain {
public:
    using History = std::function<std::shared_ptr<SeenMusic>()>;

    explicit PlaybackDomain(History makeHistory = {}) : history(std::move(makeHistory)) {}
    PlaybackDomain(const PlaybackDomain&) = delete;
    PlaybackDomain& operator=(const PlaybackDomain&) = delete;

    // What plays; none while nothing does.
    const Observed<std::optional<NowPlayingFormat>>& nowPlaying() const { return nowPlaying_; }
    // Makes the seen-music record; the record, once made.
    History history;
    const std::shared_ptr<SeenMusic>& seenMusic() const { return seenMusic_; }

    // The seen-music record, made now when there is none yet; none without a maker.
    std::shared_ptr<SeenMusic> seen();
    // What the daemon reports playing; an equal report changes nothing.
    void adoptNowPlaying(std::optional<NowPlayingFormat> playing);
    // The data of a "now_playing" event (null while nothing plays); throws when it does not
    // decode, changing nothing.
    void nowPlayingCame(const std::string& data);
    // Records the track that plays now in the seen music, while context EQ plays.
    void notePlaying(bool contextOn, std::chrono::system_clock::time_point at);
    // What a change of what plays starts: it is noted (context EQ plays while the plugin
    // chain has it and runs it) and the reminder checked.
    struct Follows {
        PluginsDomain& plugins;
        std::function<std::chrono::system_clock::time_point()> now;
        const std::function<void()>& checkReminder;
    };
    void follow(Follows follows);

private:
    Observed<std::optional<NowPlayingFormat>> nowPlaying_;
    std::shared_ptr<SeenMusic> seenMusic_;
};

}  // namespace korvel::app
