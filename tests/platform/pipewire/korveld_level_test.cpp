// The level meter on a real, private PipeWire: korveld looks at its output only while
// someone reads the meter, so a loud moment that nobody read must not show later as what
// plays then.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>

#include "base/json.h"
#include "tests/platform/pipewire/player_program.h"
#include "tests/platform/pipewire/private_pipewire.h"
#include "tests/zov/korveld/daemon_process.h"
#include "tests/zov/korveld/stream_reader.h"

namespace korvel::testing {
namespace {
namespace korveld_level_test {

// The meter's "peakDb" in the status of a fresh /events opening; null when none.
json::Value peak_read(std::uint16_t port) {
    StreamReader events(port, "/events");
    const std::string head = "event: status\ndata: ";
    if (!events.wait_for("event: clipping\n")) return nullptr;
    const std::string& text = events.received();
    const std::size_t at = text.find(head);
    if (at == std::string::npos) return nullptr;
    const json::Value status = json::parse(text.substr(at + head.size(), text.find("\n\n", at) - at - head.size()));
    const json::Value level = status.value("level", json::Value());
    return level.is_object() ? level.value("peakDb", json::Value()) : json::Value();
}

bool near(const json::Value& db, double expected) { return db.is_number() && std::abs(db.get<double>() - expected) <= 1.0; }

TEST(LevelOnThisDesktop, AReadAfterALoudMomentNobodyReadShowsWhatPlaysNow) {
    PrivatePipeWire pw;
    if (pw.unavailable()) GTEST_SKIP() << pw.why();
    if (auto missing = PlayerProgram::missing()) GTEST_SKIP() << *missing;
    ASSERT_TRUE(pw.ready()) << pw.why();
    TempFolder dir;
    write_tone(dir.path() / "quiet.wav", 1000, -40.0, 120);
    write_tone(dir.path() / "loud.wav", 1000, -6.0, 1.5);
    auto daemon = DaemonProcess::start({"--port", "0", "--data", (dir.path() / "data").string()},
                                       {{"KORVEL_AUDIO", "pipewire"}, {"KORVEL_AUDIO_WORLD", std::nullopt}});
    ASSERT_TRUE(daemon && daemon->wait_listening()) << (daemon ? daemon->not_listening() : "");
    PlayerProgram quiet = PlayerProgram::pw_play(dir.path() / "quiet.wav");
    ASSERT_TRUE(quiet.started());
    json::Value peak;
    ASSERT_TRUE(comes_true([&] { return near(peak = peak_read(daemon->port()), -40.0); }))
        << json::write(peak) << daemon->stderr_text();

    // A second player plays louder for a while and ends; nobody reads the meter meanwhile.
    PlayerProgram loud = PlayerProgram::pw_play(dir.path() / "loud.wav");
    ASSERT_TRUE(loud.started());
    ASSERT_TRUE(comes_true([&] { return loud.ended(); }));

    // What plays at the read is the quiet tone.
    peak = peak_read(daemon->port());
    EXPECT_TRUE(near(peak, -40.0)) << json::write(peak);
}

}  // namespace korveld_level_test
}  // namespace
}  // namespace korvel::testing
