// Clipping on a real, private PipeWire: pw-play's tone, lifted past full scale by the
// selected preset, gives the "clipping" event and GET /state's clipping active; a clean
// tone through the same preset gives neither, and the clipping watch sleeps through it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "base/json.h"
#include "tests/platform/pipewire/player_program.h"
#include "tests/platform/pipewire/private_pipewire.h"
#include "tests/zov/korveld/daemon_process.h"
#include "tests/zov/korveld/event_reader.h"
#include "tests/zov/korveld/http_client.h"
#include "tests/zov/korveld/thread_wakeups.h"

namespace korvel::testing {
namespace {
namespace korveld_clipping_test {

// "Lift" raises 1 kHz by 12 dB with no limiter.
constexpr const char* kLift = R"({"enabled": true, "selected": "lift",
    "advanced": {"matched": false, "level_match": false, "volume": "auto"},
    "plugins": {"limiter": {"enabled": false, "extra_loudness_db": 0.0}},
    "presets": [{"id": "lift", "name": "Lift", "auto_preamp": false, "global": 0.0,
                 "bands": [{"type": 0, "bypass": false, "frequency": 1000.0, "gain": 12.0,
                            "bandwidth": 1.0, "q": 1.41}]}]})";

// Narrows the wake-up checks to one thread, since others may rightly run while a tone plays. The
// name must stay equal to the thread's own in korveld, or those checks would look at nothing.
bool clipping_watch(const std::string& thread) { return thread == "clipping"; }

TEST(ClippingOnThisDesktop, APlayerLiftedPastFullScaleIsToldAndACleanOneWakesNoClippingWatch) {
    PrivatePipeWire pw;
    if (pw.unavailable()) GTEST_SKIP() << pw.why();
    if (auto missing = PlayerProgram::missing()) GTEST_SKIP() << *missing;
    ASSERT_TRUE(pw.ready()) << pw.why();
    struct Case {
        const char* what;
        double dbfs;  // pw-play's 1 kHz tone, before the lift
        bool clips;
    };
    // With the preset's 12 dB at 1 kHz, -20 dBFS comes out near -8, below full scale, and -3 dBFS
    // near +9, well above it.
    const Case cases[] = {{"a clean tone", -20.0, false}, {"a tone lifted past full scale", -3.0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own folder and daemon, so no clipping count carries over. Locals go
        // in reverse order at the end of the case: the player before the daemon, and the folder
        // the daemon uses last.
        TempFolder dir;
        std::filesystem::create_directories(dir.path() / "data");
        // The stream is a temporary, closed at the end of this statement, so the settings are
        // fully on disk before the daemon starts.
        std::ofstream(dir.path() / "data" / "zov.json") << kLift;
        write_tone(dir.path() / "tone.wav", 1000, c.dbfs, 120);
        auto daemon = DaemonProcess::start({"--port", "0", "--data", (dir.path() / "data").string()},
                                           {{"KORVEL_AUDIO", "pipewire"}, {"KORVEL_AUDIO_WORLD", std::nullopt}});
        ASSERT_TRUE(daemon && daemon->wait_listening()) << (daemon ? daemon->not_listening() : "");
        EventReader events(daemon->port());
        // A clipping event arrives before any player exists. Waiting for it proves the reader is
        // subscribed, so the event the tone causes can't be missed.
        ASSERT_TRUE(events.wait_for("event: clipping\n")) << events.last_wait();
        HttpConnection http(daemon->port());
        // No answer, or a status other than 200, gives a null value; the poll of /apps below
        // checks is_object() for that and tries again.
        auto get = [&](const std::string& target) {
            auto reply = http.exchange("GET", target);
            return reply && reply->status == 200 ? json::parse(reply->body) : json::Value();
        };
        PlayerProgram player = PlayerProgram::pw_play(dir.path() / "tone.wav");
        ASSERT_TRUE(player.started());
        // Played through korveld: listed as a playing app.
        ASSERT_TRUE(comes_true([&] {
            const json::Value apps = get("/apps");
            if (apps.is_object())
                for (const auto& row : apps["apps"])
                    if (row["id"] == "pw-play" && row["playing"] == true) return true;
            return false;
        })) << json::write(get("/apps")) << daemon->stderr_text();
        // Time is counted from the player's listing, not from its first sound, and is printed
        // without being held to a limit.
        const auto listed = std::chrono::steady_clock::now();
        // Stops right after the active flag, so it matches whatever fields follow, while an event
        // telling of inactive clipping doesn't match.
        const std::string shown = "event: clipping\ndata: {\"active\":true";
        if (c.clips) {
            ASSERT_TRUE(events.wait_for(shown)) << events.last_wait() << daemon->stderr_text();
            const auto told = std::chrono::steady_clock::now() - listed;
            json::Value clipping;
            // Each poll stores its reply in `clipping`, so the count checked next comes from the
            // same answer that showed it active.
            EXPECT_TRUE(comes_true([&] { return (clipping = get("/state")["clipping"])["active"] == true; }))
                << json::write(clipping);
            EXPECT_GT(clipping.value("clipped", 0.0), 0.0) << json::write(clipping);
            std::cout << "clipping told "
                      << std::chrono::duration_cast<std::chrono::milliseconds>(told).count()
                      << " ms after the player was listed\n";
            continue;
        }
        // The start of playback may still wake the watch, so a quiet stretch of 1.5 s is awaited
        // first; then its wake-ups are looked for over 3 s. An empty string is a pass in both.
        EXPECT_EQ(quiet_for(daemon->pid(), std::chrono::milliseconds(1500), clipping_watch), "")
            << "the clipping watch kept waking";
        EXPECT_EQ(threads_woken(daemon->pid(), std::chrono::seconds(3), clipping_watch), "");
        // The tone has been playing through both checks above, so a late event has had time to
        // come, and gets up to a second more.
        EXPECT_FALSE(events.wait_for(shown, 0, std::chrono::seconds(1))) << events.received();
        const json::Value clipping = get("/state")["clipping"];
        EXPECT_EQ(clipping["active"], false) << json::write(clipping);
        EXPECT_EQ(clipping["clipped"], 0) << json::write(clipping);
    }
}

}  // namespace korveld_clipping_test
}  // namespace
}  // namespace korvel::testing
