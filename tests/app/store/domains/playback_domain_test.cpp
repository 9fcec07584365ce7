// What plays and the music seen playing, the playback domain alone: the daemon's
// "now_playing" payloads as it writes them, an equal or unreadable one changing nothing, and
// the seen-music record made once, on first need, and fed only while context EQ plays.
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/store/domains/playback_domain.h"

using namespace korvel::app;

namespace {

struct Seen : SeenMusic {
    std::vector<std::string> titles;
    void saw(const NowPlayingFormat& track, std::chrono::system_clock::time_point) override {
        titles.push_back(track.title.value_or(""));
    }
};

}  // namespace

TEST(PlaybackAlone, TheDaemonsReportIsTakenOnceAndAnUnreadableOneChangesNothing) {
    PlaybackDomain playback;
    int told = 0;
    Observation watch = playback.nowPlaying().observe([&] { ++told; });
    const std::string song = R"({"app":"org.mpris.MediaPlayer2.mpv","title":"Song A","playing":true,"sample_rate":44100})";
    playback.nowPlayingCame(song);
    ASSERT_TRUE(playback.nowPlaying().peek());
    EXPECT_EQ(playback.nowPlaying().peek()->title, "Song A");
    EXPECT_EQ(playback.nowPlaying().peek()->sampleRate, 44100);
    playback.nowPlayingCame(song);  // the same again: no reader is told
    EXPECT_EQ(told, 1);
    EXPECT_ANY_THROW(playback.nowPlayingCame(R"({"title":)"));
    EXPECT_EQ(playback.nowPlaying().peek()->title, "Song A");
    playback.nowPlayingCame("null");  // nothing plays
    EXPECT_FALSE(playback.nowPlaying().peek());
    EXPECT_EQ(told, 2);
}

TEST(PlaybackAlone, TheSeenMusicIsMadeOnceOnFirstNeedAndFedOnlyWhileContextEqPlays) {
    int made = 0;
    auto record = std::make_shared<Seen>();
    PlaybackDomain playback([&]() -> std::shared_ptr<SeenMusic> {
        ++made;
        return record;
    });
    EXPECT_FALSE(playback.seenMusic());
    const auto at = std::chrono::system_clock::time_point{};
    playback.nowPlayingCame(R"({"title":"before","playing":true})");
    playback.notePlaying(true, at);  // no record yet: nothing is kept
    EXPECT_EQ(playback.seen(), record);
    EXPECT_EQ(playback.seen(), record);
    EXPECT_EQ(made, 1);
    playback.notePlaying(false, at);  // context EQ off
    playback.nowPlayingCame(R"({"title":"paused","playing":false})");
    playback.notePlaying(true, at);
    playback.nowPlayingCame(R"({"title":"Song B","playing":true})");
    playback.notePlaying(true, at);
    EXPECT_EQ(record->titles, (std::vector<std::string>{"Song B"}));
    EXPECT_FALSE(PlaybackDomain().seen());  // no maker: none
}
