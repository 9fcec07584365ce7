// GET /spectrum on the real daemon: the stream's head, and frames that show where the
// sound playing on a simulated output sits in frequency.

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sndfile.h>

#include "base/json.h"
#include "tests/zov/korveld/daemon_process.h"
#include "tests/zov/korveld/http_client.h"
#include "tests/zov/korveld/read_so_far.h"
#include "tests/zov/korveld/side_by_side.h"
#include "tests/zov/korveld/stream_reader.h"
#include "tests/zov/korveld/thread_wakeups.h"

namespace korvel::testing {
namespace {
namespace analysis_stream_test {

const std::vector<std::pair<std::string, std::string>> kJson = {{"Content-Type", "application/json"}};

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

// A simulated speaker on which a player plays a -20 dBFS sine at 1 kHz.
void write_world(const std::filesystem::path& file) {
    write_file(file, R"({"devices": [{"uid": "spk", "name": "Speakers", "rate": 48000,
        "channels": 2, "default": true}],
        "processes": [{"pid": 501, "bundle_id": "com.example.player", "play": {"sine": 1000, "dbfs": -20}}]})");
}

std::unique_ptr<DaemonProcess> start_in(const TempFolder& dir) {
    auto daemon = DaemonProcess::start({"--port", "0", "--data", (dir.path() / "data").string()},
                                       {{"KORVEL_AUDIO_WORLD", (dir.path() / "world.json").string()}});
    if (!daemon || !daemon->wait_listening()) {
        ADD_FAILURE() << (daemon ? daemon->not_listening() : "korveld did not start");
        return nullptr;
    }
    return daemon;
}

// Reads spectrum frames from `from` on, checking the form of each, until `done` says
// enough; the last frame read (null when none came).
json::Value read_frames(StreamReader& spectrum, std::size_t from, const std::function<bool(const json::Value&)>& done) {
    json::Value last;
    while (spectrum.wait_for("\n\n", from)) {
        const std::string& text = spectrum.received();
        const std::size_t end = text.find("\n\n", from);
        const std::string frame = text.substr(from, end + 2 - from);
        from = end + 2;
        const std::string prefix = "event: spectrum\ndata: ";
        EXPECT_EQ(frame.rfind(prefix, 0), 0u) << frame;
        last = json::parse(frame.substr(prefix.size(), frame.size() - prefix.size() - 2));
        EXPECT_TRUE(last.is_object()) << frame;
        EXPECT_EQ(last["db"].size(), 96u) << frame;
        for (const auto& level : last["db"]) {
            // One decimal at most.
            const double tenths = level.get<double>() * 10.0;
            EXPECT_NEAR(tenths, std::round(tenths), 1e-6) << level;
        }
        if (::testing::Test::HasFailure() || done(last)) break;
    }
    return last;
}

// Once the output has settled, a -20 dBFS sine at `hz` reads -20 dB in its own band
// and every other band lies at least 40 dB below it.
bool tone_shows_at(const json::Value& frame, double hz) {
    const json::Value& db = frame["db"];
    const std::size_t tone = band_of(hz);
    bool shows = std::abs(db[tone].get<double>() + 20.0) <= 1.5;
    for (std::size_t band = 0; band < db.size(); ++band) {
        if (band != tone) shows = shows && db[band].get<double>() <= db[tone].get<double>() - 40.0;
    }
    return shows;
}
bool tone_shows(const json::Value& frame) { return tone_shows_at(frame, 1000.0); }

// korveld playing the tone of `write_world` in `dir`, and its spectrum stream, its head
// come; the stream is none when either failed.
struct Playing {
    std::unique_ptr<DaemonProcess> daemon;
    std::unique_ptr<StreamReader> spectrum;
};
Playing play_and_watch(const TempFolder& dir) {
    write_world(dir.path() / "world.json");
    Playing playing{start_in(dir), nullptr};
    if (!playing.daemon) return playing;
    auto spectrum = std::make_unique<StreamReader>(playing.daemon->port(), "/spectrum");
    if (spectrum->wait_for(kHead)) playing.spectrum = std::move(spectrum);
    return playing;
}

TEST(SpectrumStream, ASineOnTheOutputPeaksInItsBand) {
    TempFolder dir;
    Playing playing = play_and_watch(dir);
    ASSERT_TRUE(playing.spectrum);
    StreamReader& spectrum = *playing.spectrum;
    EXPECT_EQ(spectrum.received().substr(0, kHead.size()), kHead);
    ASSERT_EQ(band_of(1000.0), 54u);

    // Frames follow one another until the output has opened and the tone shows.
    bool shown = false;
    bool metered = false;
    const json::Value last = read_frames(spectrum, kHead.size(), [&](const json::Value& frame) {
        // The level meter rides along once the engine gives readings: a -20 dBFS sine
        // peaks at -20 dBFS.
        EXPECT_LE(frame.size(), 2u);
        if (frame.size() == 2) {
            const json::Value& level = frame["level"];
            EXPECT_TRUE(level.is_object());
            EXPECT_EQ(level.size(), 4u);
            metered = metered || (level["peakDb"].is_number() && std::abs(level["peakDb"].get<double>() + 20.0) <= 0.5);
        }
        shown = shown || tone_shows(frame);
        return shown && metered;
    });
    EXPECT_TRUE(shown) << json::write(last);
    EXPECT_TRUE(metered) << json::write(last);

    // The frames' reader feeds the meter: a second of frames goes on showing the tone's
    // peak, never an empty stretch between two looks.
    int frames = 0;
    const json::Value steady = read_frames(spectrum, spectrum.received().size(), [&](const json::Value& frame) {
        const json::Value level = frame.value("level", json::Value());
        const json::Value peak = level.is_object() ? level.value("peakDb", json::Value()) : json::Value();
        EXPECT_TRUE(peak.is_number() && std::abs(peak.get<double>() + 20.0) <= 0.5) << json::write(frame);
        return ++frames == 30;
    });
    EXPECT_EQ(frames, 30) << json::write(steady);
}

// With nobody reading the meter for a while, nothing looks at the output for it; the
// status a client then reads has looked itself: the tone's peak, not none.
TEST(SpectrumStream, AStatusReadAfterALongSpanWithoutReadersShowsTheLevelNow) {
    TempFolder dir;
    write_world(dir.path() / "world.json");
    auto daemon = start_in(dir);
    ASSERT_TRUE(daemon);
    HttpConnection http(daemon->port());
    ASSERT_TRUE(eventually([&] {
        auto state = http.exchange("GET", "/state");
        return state && state->status == 200 && json::parse(state->body)["status"]["running"] == true;
    })) << daemon->stderr_text();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    StreamReader events(daemon->port(), "/events");
    const std::string head = "event: status\ndata: ";
    ASSERT_TRUE(events.wait_for("event: clipping\n")) << events.last_wait();
    const std::string& text = events.received();
    const std::size_t at = text.find(head);
    ASSERT_NE(at, std::string::npos) << text;
    const json::Value status = json::parse(text.substr(at + head.size(), text.find("\n\n", at) - at - head.size()));
    const json::Value level = status.value("level", json::Value());
    ASSERT_TRUE(level.is_object()) << "no level: " << json::write(status);
    const json::Value peak = level.value("peakDb", json::Value());
    EXPECT_TRUE(peak.is_number() && std::abs(peak.get<double>() + 20.0) <= 0.5) << json::write(status);
}

// While a steady tone sounds, frames go on even when one is like the one before: a
// watcher times how long a level holds by them (the first-run sound check waits for a
// loud level held for half a second).
TEST(SpectrumStream, WhileASteadyToneSoundsFramesLikeTheLastStillGo) {
    TempFolder dir;
    Playing playing = play_and_watch(dir);
    ASSERT_TRUE(playing.spectrum);
    StreamReader& spectrum = *playing.spectrum;
    ASSERT_TRUE(tone_shows(read_frames(spectrum, kHead.size(), tone_shows))) << playing.daemon->stderr_text();
    std::string previous;
    int frames = 0, repeats = 0;
    read_frames(spectrum, spectrum.received().size(), [&](const json::Value& frame) {
        const std::string text = json::write(frame);
        repeats += text == previous;
        previous = text;
        return ++frames == 60;
    });
    EXPECT_EQ(frames, 60) << "the frames stopped while the tone played";
    EXPECT_GT(repeats, 0) << "no frame was like the one before: the tone is not steady";
}

// Writes a mono float WAV at 48 kHz: -20 dBFS sines, `seconds` of each in turn.
void write_tones(const std::filesystem::path& file, const std::vector<std::pair<double, double>>& tones) {
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(file.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    for (const auto& [hz, seconds] : tones) {
        std::vector<float> tone(static_cast<std::size_t>(seconds * 48000));
        for (std::size_t i = 0; i < tone.size(); ++i)
            tone[i] = static_cast<float>(0.1 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / 48000));
        ASSERT_EQ(sf_writef_float(f, tone.data(), static_cast<sf_count_t>(tone.size())),
                  static_cast<sf_count_t>(tone.size()));
    }
    sf_close(f);
}

// The output is analysed only while a spectrum is watched. A stream opened after the
// music went on unwatched shows what plays now: never the tone that played when the
// last stream closed, neither from the analysis kept from then nor from the levels'
// fall, and not silence for long.
TEST(SpectrumStream, AStreamOpenedAfterAnUnwatchedSpanShowsTheToneNowNeverTheOneBefore) {
    using namespace std::chrono_literals;
    TempFolder dir;
    constexpr double kOld = 4000.0, kNow = 1000.0;
    constexpr auto kOldFor = 5s;  // from when the world loads
    write_tones(dir.path() / "tones.wav", {{kOld, 5.0}, {kNow, 20.0}});
    write_file(dir.path() / "world.json", R"({"devices": [{"uid": "spk", "name": "Speakers", "rate": 48000,
        "channels": 2, "default": true}],
        "processes": [{"pid": 501, "bundle_id": "com.example.player", "play": {"file": "tones.wav"}}]})");
    // The world loads after the daemon starts and before it listens: the tone changes
    // between these two.
    const auto changed_after = std::chrono::steady_clock::now() + kOldFor;
    auto daemon = start_in(dir);
    ASSERT_TRUE(daemon);
    const auto changed_by = std::chrono::steady_clock::now() + kOldFor;
    {
        StreamReader first(daemon->port(), "/spectrum");
        ASSERT_TRUE(first.wait_for(kHead));
        const json::Value last =
            read_frames(first, kHead.size(), [&](const json::Value& frame) { return tone_shows_at(frame, kOld); });
        ASSERT_TRUE(tone_shows_at(last, kOld)) << json::write(last) << daemon->stderr_text();
        // Closed with a whole analysis of it left behind.
        ASSERT_LT(std::chrono::steady_clock::now(), changed_after - 1s) << "too slow to see the first tone in time";
    }
    // Unwatched while the tone changes, and for a second after.
    std::this_thread::sleep_until(changed_by + 1s);

    StreamReader spectrum(daemon->port(), "/spectrum");
    ASSERT_TRUE(spectrum.wait_for(kHead));
    int frames = 0;
    const json::Value last = read_frames(spectrum, kHead.size(), [&](const json::Value& frame) {
        ++frames;
        const double old_db = frame["db"][band_of(kOld)].get<double>();
        EXPECT_LT(old_db, -70.0) << "frame " << frames << " shows the tone from before: " << json::write(frame);
        return tone_shows_at(frame, kNow) || frames == 30;
    });
    EXPECT_TRUE(tone_shows_at(last, kNow)) << "after " << frames << " frames: " << json::write(last);
    EXPECT_LE(frames, 15) << "the tone took half a second to show";
}

// How often the spectrum thread went to sleep so far: each sleep after a wake is one.
// A preemption on a loaded machine is not counted, as it is no wake.
long spectrum_switches(pid_t pid) {
    long total = 0;
    for (const auto& [thread, count] : context_switches(pid, Switches::own))
        if (thread.rfind("spectrum ", 0) == 0) total += count;
    return total;
}

// An idle output costs a watcher nothing: with nothing playing, once the spectrum of
// silence has been sent the stream falls quiet but for its keep-alive (which goes out
// only after a whole interval with nothing sent), and no frame ever repeats the one
// before it.
TEST(SpectrumStream, WhileNothingPlaysNoFrameRepeatsTheLastAndOnlyTheKeepAliveGoesOn) {
    TempFolder dir;
    write_file(dir.path() / "world.json", R"({"devices": [{"uid": "spk", "name": "Speakers", "rate": 48000,
        "channels": 2, "default": true}], "processes": []})");
    auto daemon = DaemonProcess::start({"--port", "0", "--data", (dir.path() / "data").string()},
                                       {{"KORVEL_AUDIO_WORLD", (dir.path() / "world.json").string()},
                                        {"ZOV_KEEP_ALIVE_MS", "1000"}});
    ASSERT_TRUE(daemon && daemon->wait_listening()) << (daemon ? daemon->not_listening() : "");
    StreamReader spectrum(daemon->port(), "/spectrum");
    ASSERT_TRUE(spectrum.wait_for("event: spectrum\n")) << daemon->stderr_text();
    const std::string quiet = ": keep-alive\n\n";
    ASSERT_TRUE(spectrum.wait_for(quiet, kHead.size(), std::chrono::seconds(30))) << spectrum.received().size();
    ASSERT_TRUE(spectrum.wait_for(quiet, spectrum.received().find(quiet) + quiet.size(), std::chrono::seconds(30)));

    std::vector<std::string> frames;
    const std::string& text = spectrum.received();
    for (std::size_t at = kHead.size(), end; (end = text.find("\n\n", at)) != std::string::npos; at = end + 2) {
        const std::string item = text.substr(at, end + 2 - at);
        if (item != quiet) frames.push_back(item);
    }
    ASSERT_FALSE(frames.empty());
    for (std::size_t i = 1; i < frames.size(); ++i) EXPECT_NE(frames[i], frames[i - 1]) << "frame " << i;
    // Nor does the stream's writer look for frames 30 times a second while nothing plays
    // (each look a sleep and a wake, and a keep-alive's own).
    const long before = spectrum_switches(daemon->pid());
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long looks = spectrum_switches(daemon->pid()) - before;
    EXPECT_LT(looks, 20) << "the writer woke " << looks << " times in 2 s";
}

// With the output at rest (the frame of silence sent, nothing to play) the stream's
// writer does not wake but for each keep-alive, however long it rests.
TEST(SpectrumStream, WhileTheOutputRestsTheWriterWakesOnlyForItsKeepAlives) {
    using namespace std::chrono_literals;
    struct Case {
        const char* what;
        std::chrono::milliseconds keep_alive;
        int keep_alives;  // in the three seconds watched
    };
    const Case cases[] = {{"keep-alive every 15000 ms", 15000ms, 0}, {"keep-alive every 1000 ms", 1000ms, 3}};
    const std::string quiet = ": keep-alive\n\n";
    side_by_side(cases, std::function<void(const Case&)>([&quiet](const Case& c) {
        TempFolder dir;
        write_file(dir.path() / "world.json", R"({"devices": [{"uid": "spk", "name": "Speakers", "rate": 48000,
            "channels": 2, "default": true}], "processes": []})");
        auto daemon = DaemonProcess::start({"--port", "0", "--data", (dir.path() / "data").string()},
                                           {{"KORVEL_AUDIO_WORLD", (dir.path() / "world.json").string()},
                                            {"ZOV_KEEP_ALIVE_MS", std::to_string(c.keep_alive.count())}});
        ASSERT_TRUE(daemon && daemon->wait_listening()) << (daemon ? daemon->not_listening() : "");
        // The equaliser is on: the engine runs, with nothing to play.
        HttpConnection http(daemon->port());
        ASSERT_TRUE(eventually([&] {
            auto state = http.exchange("GET", "/state");
            return state && state->status == 200 && json::parse(state->body)["status"]["running"] == true;
        })) << daemon->stderr_text();
        StreamReader spectrum(daemon->port(), "/spectrum");
        ASSERT_TRUE(spectrum.wait_for("event: spectrum\n")) << daemon->stderr_text();
        // At rest: the writer is found asleep between keep-alives (a keep-alive just
        // sent, it sleeps for all but the last moments of the next interval).
        if (c.keep_alives > 0) {
            ASSERT_TRUE(spectrum.wait_for(quiet, kHead.size(), 30s));
            ASSERT_TRUE(spectrum.wait_for(quiet, spectrum.received().find(quiet) + quiet.size(), 30s));
            std::this_thread::sleep_for(c.keep_alive / 2);
        } else {
            ASSERT_EQ(quiet_for(daemon->pid(), 1500ms, [](const std::string& t) { return t == "spectrum"; }, kDeadline),
                      "")
                << "the writer kept waking";
        }
        // What the writer sent before is read first: it is not what it sent meanwhile.
        read_so_far(spectrum);
        const std::size_t from = spectrum.received().size();
        const long before = spectrum_switches(daemon->pid());
        std::this_thread::sleep_for(3s);
        const long woke = spectrum_switches(daemon->pid()) - before;
        // What the writer sent meanwhile is read now.
        read_so_far(spectrum);
        const std::string sent = spectrum.received().substr(from);
        int keep_alives = 0;
        for (std::size_t at = sent.find(quiet); at != std::string::npos; at = sent.find(quiet, at + 1)) ++keep_alives;
        EXPECT_EQ(woke, c.keep_alives) << "the writer woke " << woke << " times in 3 s";
        EXPECT_EQ(keep_alives, c.keep_alives) << sent;
        EXPECT_EQ(sent.find("event: spectrum"), std::string::npos) << sent;
    }));
}

// With the equaliser off and nothing else to play, watching the spectrum starts an
// engine that only listens: the frames show what plays, while the status says that
// no engine runs and names no output or rate. Once the equaliser is on, the engine
// plays and the status names its output.
TEST(SpectrumStream, AnEngineThatOnlyListensShowsTheSoundAndIsReportedAsNotRunning) {
    TempFolder dir;
    write_world(dir.path() / "world.json");
    std::filesystem::create_directories(dir.path() / "data");
    write_file(dir.path() / "data" / "zov.json",
               R"({"enabled": false, "selected": "flat",
                   "advanced": {"matched": false, "level_match": false, "volume": "auto"},
                   "plugins": {"limiter": {"enabled": true, "extra_loudness_db": 0.0}},
                   "presets": [{"id": "flat", "name": "Flat", "auto_preamp": true, "global": 0.0, "bands": []}]})");
    auto daemon = start_in(dir);
    ASSERT_TRUE(daemon);
    HttpConnection http(daemon->port());
    auto engine_status = [&] {
        auto reply = http.exchange("GET", "/state");
        EXPECT_TRUE(reply && reply->status == 200);
        return reply && reply->status == 200 ? json::parse(reply->body)["status"] : json::Value();
    };
    // Nothing to play and nobody watching: the output is followed, no engine runs.
    ASSERT_TRUE(eventually([&] { return engine_status()["available_rates"].size() == 1; })) << daemon->stderr_text();

    // Frames come only from an engine that runs: this one listens.
    StreamReader spectrum(daemon->port(), "/spectrum");
    ASSERT_TRUE(spectrum.wait_for(kHead));
    const json::Value last = read_frames(spectrum, kHead.size(), tone_shows);
    ASSERT_TRUE(tone_shows(last)) << json::write(last) << daemon->stderr_text();

    json::Value status = engine_status();
    EXPECT_EQ(status["running"], false) << json::write(status);
    EXPECT_EQ(status["output_device"], nullptr);
    EXPECT_EQ(status["output_name"], nullptr);
    EXPECT_EQ(status["sample_rate"], nullptr);
    EXPECT_EQ(status["error"], nullptr);
    EXPECT_EQ(status["available_rates"], json::Value::array({48000.0}));

    auto on = http.exchange("POST", "/enabled", kJson, R"({"enabled":true})");
    ASSERT_TRUE(on);
    ASSERT_EQ(on->status, 200) << on->body;
    ASSERT_TRUE(eventually([&] { return (status = engine_status())["running"] == true; })) << daemon->stderr_text();
    EXPECT_EQ(status["output_device"], "spk");
    EXPECT_EQ(status["output_name"], "Speakers");
    EXPECT_EQ(status["sample_rate"], 48000.0);
    EXPECT_EQ(status["error"], nullptr);
}

}  // namespace analysis_stream_test
}  // namespace
}  // namespace korvel::testing
