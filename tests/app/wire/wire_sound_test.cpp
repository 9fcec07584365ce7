// App volumes, the engine-gain and level readings, and now playing with the playback
// switches.
#include <fstream>

#include <gtest/gtest.h>

#include "app/wire/apps.h"
#include "app/wire/engine_gain.h"
#include "app/wire/now_playing.h"
#include "tests/app/wire_cases.h"
#include "tests/zov/korveld/daemon_process.h"

using namespace korvel::app;
using namespace korvel::app::testing;

TEST(WireApps, TheListAndItsRequests) {
    // The positional values follow the keys of the text: id, name, playing, call, db, mute,
    // applied. Four of them are booleans, so a slip in the order would still compile.
    Apps two{{{"org.Player", "Player", true, false, -6, false, true}, {"org.Call", "Call", false, true, 0, true, false}}};
    // The levels come in as -6 and 0.0 and both go out with a decimal point, because they are held
    // as doubles. The pid isn't a member and is dropped.
    const char* text = R"({"apps":[
        {"id":"org.Player","name":"Player","playing":true,"call":false,"db":-6,"mute":false,"applied":true},
        {"id":"org.Call","name":"Call","playing":false,"call":true,"db":0.0,"mute":true,"applied":false,"pid":4}]})";
    roundTrips(text, two, R"({"apps":[
        {"id":"org.Player","name":"Player","playing":true,"call":false,"db":-6.0,"mute":false,"applied":true},
        {"id":"org.Call","name":"Call","playing":false,"call":true,"db":0.0,"mute":true,"applied":false}]})");
    roundTrips(R"({"apps":[]})", Apps{}, R"({"apps":[]})");
    refuses<Apps>("{}", "apps");
    refuses<Apps>("[]");
    // The second app lacks "applied", and that refuses the whole list instead of leaving out one
    // row. The index in the place counts from zero.
    refuses<Apps>(R"({"apps":[{"id":"a","name":"A","playing":true,"call":false,"db":0,"mute":false,"applied":true},
                              {"id":"b","name":"B","playing":true,"call":false,"db":0,"mute":false}]})",
                  "apps[1]");
    Apps reversed{{two.apps[1], two.apps[0]}};
    EXPECT_NE(two, reversed);

    // An unset member is left out of the request, so muting sends no level. On reading, null
    // counts as unset too.
    encodes(AppVolumeRequest{}, "{}");
    encodes(AppVolumeRequest{-10.0}, R"({"db":-10.0})");
    encodes(AppVolumeRequest{std::nullopt, true}, R"({"mute":true})");
    EXPECT_EQ(json::decode<AppVolumeRequest>(R"({"db":null,"mute":true})"), (AppVolumeRequest{std::nullopt, true}));
}

TEST(WireApps, NamesComeFromTheInstalledDesktopEntries) {
    korvel::testing::TempFolder user, system;
    // The search is given the parent folders and looks in their "applications" subfolders. These
    // must exist before the entries are written, since an ofstream that can't open its file
    // reports nothing here by itself.
    std::filesystem::create_directories(user.path() / "applications");
    std::filesystem::create_directories(system.path() / "applications");
    // The stream is a temporary, so it is flushed and closed at the end of the statement and the
    // file is complete before appName reads it.
    auto entry = [](const std::filesystem::path& file, const std::string& text) { std::ofstream(file) << text; };
    // This entry is full of near misses: a Name in another group comes first, a French Name[fr]
    // comes before the plain key, there are spaces around the equals sign, and the file holds \s,
    // the desktop entry escape for a space. The answer "Music Player" needs each of them handled.
    entry(user.path() / "applications/org.Named.desktop",
          "[Desktop Action New]\nName=New Window\n[Desktop Entry]\nName[fr]=Lecteur\nName = Music\\sPlayer\n");
    entry(system.path() / "applications/org.Named.desktop", "[Desktop Entry]\nName=Older\n");
    entry(system.path() / "applications/org.Bare.desktop", "[Desktop Entry]\nExec=bare\n");
    const std::vector<std::filesystem::path> dirs{user.path(), system.path()};

    EXPECT_EQ(appName("org.Named", dirs), "Music Player");  // the first folder wins
    EXPECT_EQ(appName("org.Bare", dirs), "org.Bare");       // no name: the file's
    EXPECT_EQ(appName("org.Missing", dirs), std::nullopt);
    // An identifier never reaches outside the applications folders.
    EXPECT_EQ(appName("../applications/org.Named", dirs), std::nullopt);
    // The identifier tried just before, joined to an applications folder, would lead back to the
    // real org.Named.desktop. Its empty answer therefore comes from the identifier being turned
    // down, not from a missing file.
    EXPECT_EQ(appName("..", dirs), std::nullopt);
}

TEST(WireEngineGain, TheHeadroomReplyAndTheReadoutMadeFromIt) {
    EXPECT_FALSE(json::decode<EngineGainReply>(R"({"enabled":true,"selected":"flat"})").headroom);
    EXPECT_FALSE(json::decode<EngineGainReply>(R"({"headroom":null})").headroom);
    // The optional is dereferenced without a check, so the test relies on this reply having a
    // headroom. The value is copied into cut before the temporary reply is gone.
    Headroom cut = *json::decode<EngineGainReply>(R"({"headroom":{"preamp_db":-6,"trim_db":-1.5,"x":1}})").headroom;
    EXPECT_EQ(cut.loudnessDb, std::nullopt);
    // The cut is the sum of the two gains with its sign turned: -6 and -1.5 make -7.5, so 7.5 dB
    // of cut. The second argument passes through unchanged as the third member.
    EXPECT_EQ(EngineGain::from(cut, 4), (EngineGain{7.5, std::nullopt, 4}));
    Headroom boost = *json::decode<EngineGainReply>(R"({"headroom":{"preamp_db":2,"trim_db":0,"loudness_db":-20}})")
                          .headroom;
    // Here the sum is +2, which would be a cut of -2; a boost counts as no cut, so the result is
    // 0. The loudness is carried over as it came.
    EngineGain gain = EngineGain::from(boost, std::nullopt);
    EXPECT_EQ(gain, (EngineGain{0, -20.0, std::nullopt}));
    // Negating a zero sum can yield -0.0, which compares equal to 0.0 and would pass an equality
    // check, though it may print as "-0". Only the sign bit tells them apart.
    EXPECT_FALSE(std::signbit(EngineGain::from(Headroom{0, 0}, std::nullopt).cutDb));
    refuses<EngineGainReply>(R"({"headroom":{"trim_db":0}})", "preamp_db");
    refuses<EngineGainReply>(R"({"headroom":[]})", "headroom");
    EXPECT_NE((EngineGain{1, std::nullopt, 1}), (EngineGain{1, std::nullopt, 2}));
}

TEST(WireEngineGain, TheLevelReadingOfASpectrumFrame) {
    struct Case {
        const char* frame;
        std::optional<double> peak;
    };
    // Unlike decode, this reader answers with an empty value for a missing level, a peak of the
    // wrong type or text that isn't JSON; an exception would fail the test. It also takes just the
    // exact key peakDb, while decoding an OutputLevel accepts peak_db as well.
    const Case cases[] = {{R"({"db":[],"level":{"peakDb":-18.3,"limiting":false}})", -18.3},
                          {R"({"db":[]})", std::nullopt},
                          {R"({"level":{"peakDb":null}})", std::nullopt},
                          {R"({"level":{"peak_db":-3}})", std::nullopt},  // no key conversion here
                          {R"({"level":{"peakDb":"-3"}})", std::nullopt},
                          {"not json", std::nullopt}};
    for (const Case& c : cases) EXPECT_EQ(LevelFrame::peak(c.frame), c.peak) << c.frame;
}

TEST(WireNowPlaying, TheTrackAndThePlaybackSwitches) {
    NowPlayingFormat paused;
    paused.playing = false;
    roundTrips(R"({"playing":false,"duration":200,"artwork":"x"})", paused, R"({"playing":false})");
    // The three flags of the identity are, in order, artist_by_name, compilation and pending, as
    // in the text. The last true belongs to the track's own playing member.
    NowPlayingFormat track{"org.Player", "Player", 96000, 24, "Song", "Band", "Record",
                           ContextIdentity{"t:1", "a:2", "r:3", true, false, false}, true};
    const char* text = R"({"app":"org.Player","app_name":"Player","sample_rate":96000,"bit_depth":24,"title":"Song",
        "artist":"Band","album":"Record","identity":{"track":"t:1","album":"a:2","artist":"r:3",
        "artist_by_name":true,"compilation":false,"pending":false},"playing":true})";
    roundTrips(text, track, text);
    refuses<NowPlayingFormat>(R"({"sample_rate":"96000"})", "sample_rate");
    // An identity is optional as a whole but not in parts: one with just a track is refused, where
    // a missing or null identity would read as empty.
    refuses<NowPlayingFormat>(R"({"identity":{"track":"t"}})", "identity");
    EXPECT_EQ(json::decode<NowPlayingFormat>(R"({"sample_rate":null})").sampleRate, std::nullopt);
    // A whole number written with a decimal point still reads as an integer, so 44100.0 gives
    // 44100.
    EXPECT_EQ(json::decode<NowPlayingFormat>(R"({"sample_rate":44100.0})").sampleRate, 44100);
    EXPECT_EQ(json::decode<std::optional<NowPlayingFormat>>("null"), std::nullopt);

    roundTrips(R"({"settings":{"protect_playing":true,"autoplay":false}})", StreamingPlayback{{true, false}},
               R"({"settings":{"protect_playing":true,"autoplay":false}})");
    // The settings as reported need both switches, while the request below may carry either one or
    // neither, so changing one doesn't touch the other.
    refuses<StreamingPlayback>(R"({"settings":{"protect_playing":true}})", "autoplay");
    encodes(PlaybackSettingsRequest{std::nullopt, false}, R"({"autoplay":false})");
    encodes(PlaybackSettingsRequest{}, "{}");
    roundTrips(R"({"anything":1})", StreamingSettings{}, "{}");
}
