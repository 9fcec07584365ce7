// The desktop's music player as the phones' player reads it: through the effects table
// while the Remote tab's Apple Music switch is on, and nothing at all while it is off,
// even while the player plays.
#include <gtest/gtest.h>

#include "app/player/music_control.h"
#include "app/system/desktop_music.h"
#include "app/system/live_effects.h"
#include "tests/app/run_task.h"

using namespace korvel::app;
using korvel::app::testing::run;

TEST(MusicControlLive, TheMusicPlayersStateIsAskedOnlyWhileTheAppleSwitchIsOn) {
    VirtualExecutor main;
    int asked = 0;
    LiveEffects::Calls calls = LiveEffects::inertCalls();
    calls.musicState = [&asked]() -> Task<std::optional<MusicState>> {
        ++asked;
        co_return MusicState::playing;
    };
    LiveEffects live(calls, false);
    bool on = false;
    const MusicControl music = MusicControl::live(live, [&on] { return on; });
    EXPECT_EQ(run(main, music.state()), std::nullopt);
    EXPECT_EQ(asked, 0);
    on = true;
    EXPECT_EQ(run(main, music.state()), MusicState::playing);
    EXPECT_EQ(asked, 1);
}

TEST(MusicPlayerNames, APlayerIsNamedByItsDesktopEntryElseItsBusNameWithNothingElseOfWhatItSays) {
    struct Row {
        std::optional<std::string> entry;
        std::string bus;
        std::string named;
    };
    for (const Row& row : std::vector<Row>{
             {"vlc", "org.mpris.MediaPlayer2.vlc", "vlc"},
             {std::nullopt, "org.mpris.MediaPlayer2.chromium.instance42", "chromium"},
             {"", "org.mpris.MediaPlayer2.mpv", "mpv"},
             {"evil\nkorvel: signed out", "org.mpris.MediaPlayer2.x", "evilkorvelsignedout"},
             {std::string(100, 'a'), "org.mpris.MediaPlayer2.x", std::string(64, 'a')},
         }) {
        SCOPED_TRACE(row.bus);
        EXPECT_EQ(musicPlayerName(row.entry, row.bus), row.named);
    }
}
