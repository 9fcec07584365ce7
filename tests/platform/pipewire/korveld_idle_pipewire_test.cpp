// korveld on a private PipeWire while nothing plays: the graph suspends and wakes for the
// next player, and the spectrum rests on silence and shows a player at once.
#include "tests/platform/pipewire/korveld_pipewire_fixture.h"

namespace korvel::testing {
namespace {

TEST_F(KorveldOnPipeWire, WithNothingPlayingTheGraphSuspendsAndWakesForTheNextPlayer) {
    start("bell");
    // The speakers and every node of korvel's come to rest.
    ASSERT_TRUE(comes_true([&] { return graph_rests(); })) << pw.run("pw-dump | grep -E '\"(node.name|state)\"'");
    // The engine's audio watch rests with the graph: only the supervisor's pass,
    // every 5 s, wakes it (it looked four times a second before). Only the times it
    // went to sleep itself count: a busy machine also takes it off its processor.
    const auto watch_wakes = [&] {
        long total = 0;
        for (const auto& [thread, count] : context_switches(daemon_->pid(), Switches::own))
            if (thread.rfind("korvel-audiowch ", 0) == 0) total += count;
        return total;
    };
    long woke = 0;
    EXPECT_TRUE(comes_true([&] {
        const long before = watch_wakes();
        std::this_thread::sleep_for(3s);
        return (woke = watch_wakes() - before) < 4;
    })) << "the audio watch woke " << woke << " times in 3 s";
    // A player that starts then is heard through the bell.
    Recorder recorder(kSpeakers);
    Player tones({{kLowHz, kToneDbfs}, {kBellHz, kToneDbfs}});
    ASSERT_TRUE(comes_true([&] { return mostly(recorder, [&](std::size_t w) { return equalised(levels_at(recorder, w)); }); }))
        << last_levels(recorder);
    // While it plays steadily the watch looks about once a second: for the health
    // report, and to see a stall a second after the output's last call.
    EXPECT_TRUE(comes_true([&] {
        const long before = watch_wakes();
        std::this_thread::sleep_for(4s);
        return (woke = watch_wakes() - before) <= 8;
    })) << "the audio watch woke " << woke << " times in 4 s while a player played";
}

// The bands of the newest spectrum frame on `stream`, read on for one more for up to a
// second (a resting output's frame is not sent again); none before the first.
std::vector<double> newest_spectrum(StreamReader& stream) {
    const std::string head = "event: spectrum\ndata: ";
    stream.wait_for(head, stream.received().size(), 1s);
    const std::string& text = stream.received();
    for (std::size_t at = text.rfind(head); at != std::string::npos && at > 0; at = text.rfind(head, at - 1)) {
        const std::size_t data = at + head.size(), end = text.find("\n\n", data);
        if (end == std::string::npos) continue;  // still coming
        const json::Value frame = json::parse(text.substr(data, end - data));
        std::vector<double> out;
        for (const auto& level : frame["db"]) out.push_back(level.get<double>());
        return out;
    }
    return {};
}

// The band of the 96 spread evenly in log frequency from 20 Hz to 20 kHz that holds `hz`.
std::size_t band_of(double hz) { return static_cast<std::size_t>(96.0 * std::log(hz / 20.0) / std::log(1000.0)); }

bool silent_spectrum(const std::vector<double>& db) {
    return !db.empty() && std::all_of(db.begin(), db.end(), [](double level) { return level < -90.0; });
}

// With the equaliser off, the panel's spectrum on a silent output needs no engine: the
// graph rests with the stream open, and the stream shows silence. A player that plays
// then, straight to the speakers (a native one and a PulseAudio one), shows in it,
// untouched on the speakers, and silence comes back when it stops.
TEST_F(KorveldOnPipeWire, WithTheEqualiserOffTheSpectrumShowsWhatPlaysAndRestsOnSilence) {
    start("flat", kSpeakers, false);
    StreamReader spectrum(daemon_->port(), "/spectrum");
    ASSERT_TRUE(spectrum.wait_for("event: spectrum\n")) << daemon_->stderr_text();
    ASSERT_TRUE(comes_true([&] { return graph_rests(); })) << pw.run("pw-dump | grep -E '\"(node.name|state)\"'");
    EXPECT_TRUE(silent_spectrum(newest_spectrum(spectrum))) << spectrum.last_wait();

    if (auto missing = PlayerProgram::missing()) GTEST_SKIP() << *missing;
    const std::filesystem::path tone = dir_.path() / "tone.wav";
    write_tone(tone, kBellHz, kToneDbfs, 120);
    const std::pair<const char*, std::function<PlayerProgram()>> players[] = {
        {"pw-play", [&] { return PlayerProgram::pw_play(tone); }},
        {"paplay", [&] { return PlayerProgram::paplay(tone); }},
    };
    for (const auto& [name, play] : players) {
        SCOPED_TRACE(name);
        std::vector<double> db;
        {
            Recorder recorder(kSpeakers);
            PlayerProgram player = play();
            // The tone's band stands out, near the level it plays at.
            const auto shows_tone = [&] {
                db = newest_spectrum(spectrum);
                const auto loudest = std::max_element(db.begin(), db.end());
                return loudest != db.end() && static_cast<std::size_t>(loudest - db.begin()) == band_of(kBellHz) &&
                       *loudest > kToneDbfs - 12.0;
            };
            ASSERT_TRUE(comes_true(shows_tone)) << json::write(json::Value(db)) << "\n" << daemon_->stderr_text();
            // Listening takes nothing off the speakers and adds nothing to them.
            const auto heard_db = [&] {
                return recorder.frames() > kWindowFrames ? tone_dbfs(recorder, recorder.frames() - kWindowFrames, kBellHz)
                                                         : -200.0;
            };
            EXPECT_TRUE(comes_true([&] { return std::abs(heard_db() - kToneDbfs) < 0.1; })) << heard_db() << " dBFS";
            EXPECT_TRUE(routed_to_taps().empty()) << pw.run("pw-metadata -n default");
        }
        EXPECT_TRUE(comes_true([&] { return silent_spectrum(db = newest_spectrum(spectrum)); }))
            << json::write(json::Value(db));
        EXPECT_TRUE(comes_true([&] { return graph_rests(); })) << pw.run("pw-dump | grep -E '\"(node.name|state)\"'");
    }
}

// With the equaliser on and nothing playing, the spectrum's writer sleeps once the frame
// of silence went out; a player that starts then shows in the spectrum as soon as the
// daemon learns that it plays, not at the writer's next look, and silence shows again
// when it ends. The tone lasts half a second, so a writer that looked only now and then
// (not waking in the two silent seconds, so every few seconds at most) would miss it in
// most rounds, and every round must show it.
TEST_F(KorveldOnPipeWire, WhileNothingPlaysTheSpectrumWriterSleepsAndAPlayerShowsAtOnce) {
    start("flat");
    StreamReader spectrum(daemon_->port(), "/spectrum");
    ASSERT_TRUE(spectrum.wait_for("event: spectrum\n")) << daemon_->stderr_text();
    if (auto missing = PlayerProgram::missing()) GTEST_SKIP() << *missing;
    const std::filesystem::path tone = dir_.path() / "tone.wav";
    write_tone(tone, kBellHz, kToneDbfs, 0.5);
    const auto writer = [](const std::string& thread) { return thread == "spectrum"; };
    const std::string head = "event: spectrum\ndata: ";
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(quiet_for(daemon_->pid(), 1500ms, writer), "") << "the writer kept waking";
        EXPECT_EQ(threads_woken(daemon_->pid(), 2s, writer), "") << "the writer woke while nothing played";
        // The frames from the player's start on, each as it comes, until the tone's band
        // stands out.
        std::size_t at = spectrum.received().size();
        const auto started = std::chrono::steady_clock::now();
        PlayerProgram player = PlayerProgram::pw_play(tone);
        ASSERT_TRUE(player.started());
        bool shown = false;
        std::vector<double> db;
        while (!shown && std::chrono::steady_clock::now() - started < 10s && spectrum.wait_for("\n\n", at, 10s)) {
            const std::string& text = spectrum.received();
            const std::size_t end = text.find("\n\n", at);
            const std::string item = text.substr(at, end - at);
            at = end + 2;
            if (item.rfind(head, 0) != 0) continue;
            const json::Value frame = json::parse(item.substr(head.size()));
            db.clear();
            for (const auto& level : frame["db"]) db.push_back(level.get<double>());
            const auto loudest = std::max_element(db.begin(), db.end());
            if (loudest != db.end() && static_cast<std::size_t>(loudest - db.begin()) == band_of(kBellHz) &&
                *loudest > kToneDbfs - 12.0)
                shown = true;
        }
        ASSERT_TRUE(shown) << json::write(json::Value(db)) << "\n" << spectrum.last_wait();
        // The tone plays out; silence shows again.
        ASSERT_TRUE(comes_true([&] { return silent_spectrum(db = newest_spectrum(spectrum)); }))
            << json::write(json::Value(db));
    }
}

}  // namespace
}  // namespace korvel::testing
