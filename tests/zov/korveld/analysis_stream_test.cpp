// GET /spectrum on the real daemon: the stream's head, and frames that show where the
// sound playing on a simulated output sits in frequency.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "tests/zov/korveld/daemon_process.h"
#include "tests/zov/korveld/stream_reader.h"

namespace korvel::testing {
namespace {

const std::string kHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n";

TEST(SpectrumStream, WithoutAnEngineTheHeadComesAndNoFrame) {
    TempFolder dir;
    auto daemon = DaemonProcess::start_listening(dir.path() / "data");
    ASSERT_TRUE(daemon);
    StreamReader spectrum(daemon->port(), "/spectrum/");
    ASSERT_TRUE(spectrum.wait_for("\r\n\r\n"));
    EXPECT_EQ(spectrum.received(), kHead);
    // The daemon keeps serving while the stream is open.
    StreamReader events(daemon->port(), "/events");
    EXPECT_TRUE(events.wait_for("event: state\n"));
    EXPECT_EQ(spectrum.received().find("event: spectrum"), std::string::npos);
}

// The band of 96 spaced evenly in log frequency from 20 Hz to 20 kHz that holds `hz`.
std::size_t band_of(double hz) { return static_cast<std::size_t>(96.0 * std::log(hz / 20.0) / std::log(1000.0)); }

TEST(SpectrumStream, ASineOnTheOutputPeaksInItsBand) {
    TempFolder dir;
    write_file(dir.path() / "world.json", R"({"devices": [{"uid": "spk", "name": "Speakers", "rate": 48000,
        "channels": 2, "default": true}],
        "processes": [{"pid": 501, "bundle_id": "com.example.player", "play": {"sine": 1000, "dbfs": -20}}]})");
    auto daemon = DaemonProcess::start({"--port", "0", "--data", (dir.path() / "data").string()},
                                       {{"KORVEL_AUDIO_WORLD", (dir.path() / "world.json").string()}});
    ASSERT_TRUE(daemon && daemon->wait_listening()) << (daemon ? daemon->stderr_text() : "");
    StreamReader spectrum(daemon->port(), "/spectrum");
    ASSERT_TRUE(spectrum.wait_for(kHead));
    EXPECT_EQ(spectrum.received().substr(0, kHead.size()), kHead);

    const std::size_t tone = band_of(1000.0);
    ASSERT_EQ(tone, 54u);
    // Frames follow one another until the output has opened and the tone shows.
    std::size_t from = kHead.size();
    json::Value last;
    bool shown = false;
    bool metered = false;
    while (!(shown && metered) && spectrum.wait_for("\n\n", from)) {
        const std::string& text = spectrum.received();
        const std::size_t end = text.find("\n\n", from);
        const std::string frame = text.substr(from, end + 2 - from);
        from = end + 2;
        const std::string prefix = "event: spectrum\ndata: ";
        ASSERT_EQ(frame.rfind(prefix, 0), 0u) << frame;
        last = json::parse(frame.substr(prefix.size(), frame.size() - prefix.size() - 2));
        ASSERT_TRUE(last.is_object());
        // The level meter rides along once the engine gives readings: a -20 dBFS sine
        // peaks at -20 dBFS.
        ASSERT_LE(last.size(), 2u) << frame;
        if (last.size() == 2) {
            const json::Value& level = last["level"];
            ASSERT_TRUE(level.is_object()) << frame;
            EXPECT_EQ(level.size(), 4u) << frame;
            metered = metered || (level["peakDb"].is_number() && std::abs(level["peakDb"].get<double>() + 20.0) <= 0.5);
        }
        const json::Value& db = last["db"];
        ASSERT_EQ(db.size(), 96u);
        for (const auto& level : db) {
            // One decimal at most.
            const double tenths = level.get<double>() * 10.0;
            ASSERT_NEAR(tenths, std::round(tenths), 1e-6) << level;
        }
        // Once the output has settled, a -20 dBFS sine reads -20 dB in its own band and
        // every other band lies at least 40 dB below it.
        bool tone_shows = std::abs(db[tone].get<double>() + 20.0) <= 1.5;
        for (std::size_t band = 0; band < db.size(); ++band) {
            if (band != tone) tone_shows = tone_shows && db[band].get<double>() <= db[tone].get<double>() - 40.0;
        }
        shown = shown || tone_shows;
    }
    EXPECT_TRUE(shown) << json::write(last);
    EXPECT_TRUE(metered) << json::write(last);
}

}  // namespace
}  // namespace korvel::testing
