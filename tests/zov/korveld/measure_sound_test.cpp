// The room measurement heard on a simulated world: the real korveld plays its test
// signal on the speakers, whose recording is read back. The signal is pink noise; its
// third-octave spectrum is checked against the analytic 1/f reference, independently of
// the engine's generator. A lease not renewed ends the sound by itself, and a volume
// change ends it at once. Auditions and trial corrections are heard the same way, on a
// 1 kHz tone whose level comes from its own DFT bin.

#include <fftw3.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <functional>
#include <csignal>
#include <ctime>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "tests/zov/korveld/daemon_process.h"
#include "tests/zov/korveld/event_reader.h"
#include "tests/zov/korveld/http_client.h"
#include "tests/zov/korveld/recording.h"

namespace korvel::testing {
namespace {
namespace measure_sound_test {

using namespace std::chrono_literals;
const std::vector<std::pair<std::string, std::string>> kJson = {{"Content-Type", "application/json"}};

constexpr double kRateHz = 48000.0;
constexpr std::size_t kWindowFrames = 4800;  // 100 ms
const std::string kStart = R"({"device": "speakers", "level_db": -20, "confirmed": true})";
const std::string kRenew = R"({"device": "speakers", "level_db": -20, "confirmed": true, "renew": true})";

// The left channel of a recording.
std::vector<double> left_channel(const std::filesystem::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return {};
    std::vector<float> frames(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    const sf_count_t read = sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    std::vector<double> left(static_cast<std::size_t>(read));
    for (std::size_t i = 0; i < left.size(); ++i) left[i] = frames[i * static_cast<std::size_t>(info.channels)];
    return left;
}

// The runs of 100 ms windows that carry sound, as [first frame, end frame).
std::vector<std::pair<std::size_t, std::size_t>> sounding_runs(const std::vector<double>& x) {
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    for (std::size_t start = 0; start + kWindowFrames <= x.size(); start += kWindowFrames) {
        double sum = 0;
        for (std::size_t n = start; n < start + kWindowFrames; ++n) sum += x[n] * x[n];
        const bool sounds = std::sqrt(sum / kWindowFrames) > 1e-4;
        if (!sounds) continue;
        if (!runs.empty() && runs.back().second == start) runs.back().second = start + kWindowFrames;
        else runs.emplace_back(start, start + kWindowFrames);
    }
    return runs;
}

// Welch's power spectrum of x[from, to): Hann windows of 8192 frames, half overlapping.
std::vector<double> power_spectrum(const std::vector<double>& x, std::size_t from, std::size_t to, std::size_t n = 8192) {
    std::vector<double> in(n), psd(n / 2 + 1, 0.0);
    std::vector<fftw_complex> out(n / 2 + 1);
    fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(n), in.data(), out.data(), FFTW_ESTIMATE);
    for (std::size_t start = from; start + n <= to; start += n / 2) {
        for (std::size_t i = 0; i < n; ++i)
            in[i] = x[start + i] * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(n)));
        fftw_execute(plan);
        for (std::size_t k = 0; k < psd.size(); ++k) psd[k] += out[k][0] * out[k][0] + out[k][1] * out[k][1];
    }
    fftw_destroy_plan(plan);
    return psd;
}

// Third-octave bands from 100 Hz to 10 kHz (centres 1000 * 10^(k/10)): the measured
// level of each against pink noise's, whose density falls as 1/f, both summed over the
// same bins; normalised to their mean.
std::vector<double> against_pink(const std::vector<double>& psd, std::size_t n) {
    std::vector<double> db;
    const double bin_hz = kRateHz / double(n);
    for (int k = -10; k <= 10; ++k) {
        const double centre = 1000.0 * std::pow(10.0, k / 10.0);
        const double low = centre * std::pow(10.0, -0.05), high = centre * std::pow(10.0, 0.05);
        double measured = 0, pink = 0;
        for (std::size_t b = 1; b < psd.size(); ++b) {
            const double f = double(b) * bin_hz;
            if (f < low || f >= high) continue;
            measured += psd[b];
            pink += 1.0 / f;
        }
        db.push_back(10 * std::log10(measured / pink));
    }
    double mean = 0;
    for (double d : db) mean += d / double(db.size());
    for (double& d : db) d -= mean;
    return db;
}

// The 1 kHz tone's level in dB against what the app plays (-20 dBFS), window by window.
std::vector<double> tone_db(const std::vector<double>& x) {
    const double played = std::pow(10.0, -20.0 / 20.0);
    std::vector<double> out;
    for (std::size_t start = 0; start + kWindowFrames <= x.size(); start += kWindowFrames) {
        std::complex<double> sum;
        for (std::size_t n = 0; n < kWindowFrames; ++n)
            sum += x[start + n] * std::polar(1.0, -2 * std::numbers::pi * 1000.0 * double(n) / kRateHz);
        out.push_back(20 * std::log10(std::max(2 * std::abs(sum) / kWindowFrames / played, 1e-12)));
    }
    return out;
}

// Whether the windows hold, in order, runs of five that each `holds` in turn.
bool runs_in_order(const std::vector<double>& windows, const std::vector<std::function<bool(double)>>& holds) {
    std::size_t from = 0;
    for (const auto& wanted : holds) {
        std::size_t run = 0;
        while (from < windows.size() && run < 5) run = wanted(windows[from++]) ? run + 1 : 0;
        if (run < 5) return false;
    }
    return true;
}

std::function<bool(double)> near(double db) {
    return [db](double level) { return std::abs(level - db) <= 0.2; };
}

// Each 100 ms window's level in dB of full scale.
std::vector<double> rms_db(const std::vector<double>& x) {
    std::vector<double> out;
    for (std::size_t start = 0; start + kWindowFrames <= x.size(); start += kWindowFrames) {
        double sum = 0;
        for (std::size_t n = start; n < start + kWindowFrames; ++n) sum += x[n] * x[n];
        out.push_back(10 * std::log10(std::max(sum / kWindowFrames, 1e-24)));
    }
    return out;
}

// Silence as `sounding_runs` tells it.
bool silent(double db) { return db <= -80.0; }
bool sounding(double db) { return db > -80.0; }

// The trial correction's and an audition's leases and a Sweep Tune session's, shorter
// than korveld's own so that waiting one out is quick.
constexpr std::chrono::milliseconds kHoldLease{1500};
constexpr std::chrono::milliseconds kAuditionLease{2000};
constexpr std::chrono::milliseconds kSessionLease{1500};

class MeasureSound : public ::testing::Test {
protected:
    // The speakers record what they are sent; `tone` plays a 1 kHz tone on them.
    void start(bool tone) {
        json::Value world{{"devices", json::Value::array({{{"uid", "speakers"}, {"name", "Speakers"}, {"rate", kRateHz},
                                                           {"volume", "none"}, {"record", "played.wav"}}})},
                          {"processes", json::Value::array()}};
        if (tone)
            world["processes"].push_back(
                {{"pid", 700}, {"bundle_id", "com.example.tone"}, {"play", {{"sine", 1000.0}, {"dbfs", -20.0}}}});
        write_file(dir_.path() / "world.json", json::write(world));
        std::filesystem::create_directories(data_);
        // A flat preset, which the limiter leaves alone: the signal is recorded as the
        // engine makes it.
        write_file(data_ / "zov.json",
                   R"({"enabled": true, "selected": "flat", "advanced": {"matched": false, "level_match": false, "volume": "auto"},)"
                   R"( "plugins": {"limiter": {"enabled": true, "extra_loudness_db": 0.0}, "zov.outputs": {"speakers": {"name": "Speakers", "kind": "speakers", "correction": null}}},)"
                   R"( "presets": [{"id": "flat", "name": "Flat", "auto_preamp": true, "global": 0.0, "bands": []}]})");
        daemon_ = DaemonProcess::start({"--port", "0", "--data", data_.string()},
                                       {{"KORVEL_AUDIO_WORLD", (dir_.path() / "world.json").string()},
                                        {"ZOV_HOLD_LEASE_MS", std::to_string(kHoldLease.count())},
                                        {"ZOV_AUDITION_LEASE_MS", std::to_string(kAuditionLease.count())},
                                        {"ZOV_SWEEP_SESSION_LEASE_MS", std::to_string(kSessionLease.count())}});
        ASSERT_TRUE(daemon_ && daemon_->wait_listening()) << (daemon_ ? daemon_->not_listening() : "");
        ASSERT_TRUE(eventually([&] {
            auto reply = call("GET", "/state");
            return reply && reply->status == 200 && json::parse(reply->body)["status"]["running"] == true &&
                   json::parse(reply->body)["status"]["output_device"] == "speakers";
        })) << daemon_->stderr_text();
        // A chain handed while the signal plays ends it: wait until the first plans
        // (and their warm-ups, on a loaded machine) have settled and a started signal
        // can be renewed, then stop it.
        std::string refused;
        ASSERT_TRUE(eventually([&] {
            auto started = ask("POST", "/measure/stimulus", kStart);
            if (started.first != 200) {
                refused = "start: " + std::to_string(started.first) + " " + json::write(started.second);
                return false;
            }
            std::this_thread::sleep_for(200ms);
            auto renewed = ask("POST", "/measure/stimulus", kRenew);
            refused = "renewal: " + std::to_string(renewed.first) + " " + json::write(renewed.second);
            return renewed.first == 200;
        }, 30s)) << "last refused " << refused << "\nstate: " << json::write(ask("GET", "/state").second["status"]) << "\n"
                 << daemon_->stderr_text();
        const std::size_t stopped = mark();
        ASSERT_EQ(ask("POST", "/measure/stop", "{}").first, 200);
        // The world's own sound again, for half a second, before anything else plays.
        if (tone) hear_runs(stopped, tone_db, {near(0.0)});
        else hear_runs(stopped, rms_db, {silent});
    }
    // How many frames the speakers have recorded so far.
    std::size_t mark() { return read_recording(played_).left.size(); }
    // Reads the recording as it grows until its windows from frame `from` on, as `windows`
    // measures them, hold runs of five that each `holds` in turn. The windows are those
    // the whole recording is read in at the end, so a run heard here is a run there.
    void hear_runs(std::size_t from, std::vector<double> (*windows)(const std::vector<double>&),
                   const std::vector<std::function<bool(double)>>& holds) {
        const std::size_t first = (from + kWindowFrames - 1) / kWindowFrames * kWindowFrames;
        ASSERT_TRUE(hear_until(played_, [&](const Recording& so_far) {
            if (so_far.left.size() <= first) return false;
            return runs_in_order(windows(std::vector<double>(so_far.left.begin() + static_cast<std::ptrdiff_t>(first), so_far.left.end())),
                                 holds);
        })) << daemon_->stderr_text();
    }
    // Reads the recording as it grows until it holds a second from frame `from` on and
    // its last half second is silent: what sounded then has ended.
    void hear_quiet_after(std::size_t from) {
        ASSERT_TRUE(hear_until(played_, [&](const Recording& so_far) {
            if (so_far.left.size() < from + static_cast<std::size_t>(kRateHz)) return false;
            const std::vector<double> levels =
                rms_db(std::vector<double>(so_far.left.begin() + static_cast<std::ptrdiff_t>(from), so_far.left.end()));
            return levels.size() >= 5 && std::all_of(levels.end() - 5, levels.end(), silent);
        })) << daemon_->stderr_text();
    }
    std::optional<HttpResponse> call(const std::string& method, const std::string& target, const std::string& body = {}) {
        HttpConnection http(daemon_->port());
        return body.empty() ? http.exchange(method, target) : http.exchange(method, target, kJson, body);
    }
    // The reply's status and its body read as JSON.
    std::pair<int, json::Value> ask(const std::string& method, const std::string& target, const std::string& body = {}) {
        auto reply = call(method, target, body);
        if (!reply) return {0, json::Value()};
        return {reply->status, reply->body.empty() ? json::Value() : json::parse(reply->body)};
    }
    // Starts the test signal, asking again while the engine settles on its first chain.
    json::Value play() {
        std::pair<int, json::Value> reply;
        EXPECT_TRUE(eventually([&] {
            reply = ask("POST", "/measure/stimulus", kStart);
            return reply.first == 200;
        })) << json::write(reply.second);
        return reply.second;
    }
    // Opens a Sweep Tune session on the speakers with -10 dB approved: its id.
    std::uint64_t sweep_session() {
        const std::uint64_t revision = ask("GET", "/state").second["revision"].get<std::uint64_t>();
        auto opened = ask("POST", "/sweep-tune/session",
                          json::write(json::Value{{"device", "speakers"}, {"baseline", "current"},
                                                  {"expected_revision", revision}, {"nonce", "0123456789abcdef"}}));
        EXPECT_EQ(opened.first, 200) << json::write(opened.second);
        const std::uint64_t session = opened.second["session"].get<std::uint64_t>();
        auto approved = ask("POST", "/sweep-tune/approve",
                            json::write(json::Value{{"device", "speakers"}, {"session", session}, {"kind", "speakers"},
                                                    {"level_db", -10.0}, {"confirmed", true}}));
        EXPECT_EQ(approved.first, 200) << json::write(approved.second);
        return session;
    }
    // Plays or renews the session's 1 kHz tone at the approved level.
    std::pair<int, json::Value> sweep_tone(std::uint64_t session, const char* action, std::optional<std::uint64_t> generation) {
        json::Value body{{"device", "speakers"}, {"session", session}, {"sequence", ++sequence_}, {"draft_revision", 0},
                         {"action", action}, {"mode", "manual"}, {"frequency_hz", 1000.0}, {"level_db", -10.0},
                         {"confirmed", true}, {"stop_epoch", ask("GET", "/sweep-tune").second["stop_epoch"]}};
        if (generation) body["tone"] = *generation;
        return ask("POST", "/sweep-tune/tone", json::write(body));
    }
    // Plays the tone until a renewal holds (the session's start hands a new chain, which
    // the engine may still be taking when the tone starts), keeping the session alive
    // meanwhile: its generation.
    std::uint64_t sounding_tone(std::uint64_t session) {
        std::uint64_t generation = 0;
        const std::string beat = json::write(json::Value{{"device", "speakers"}, {"session", session}});
        EXPECT_TRUE(eventually([&] {
            EXPECT_EQ(ask("POST", "/sweep-tune/heartbeat", beat).first, 200);
            auto played = sweep_tone(session, "play", std::nullopt);
            if (played.first != 200 || !played.second["tone"].is_object()) return false;
            generation = played.second["tone"]["generation"].get<std::uint64_t>();
            std::this_thread::sleep_for(300ms);
            return sweep_tone(session, "renew", generation).first == 200;
        })) << daemon_->stderr_text();
        return generation;
    }
    void stop() { ASSERT_TRUE(daemon_->stop()); }

    TempFolder dir_;
    const std::filesystem::path data_ = dir_.path() / "data";
    const std::filesystem::path played_ = dir_.path() / "played.wav";
    std::unique_ptr<DaemonProcess> daemon_;
    std::uint64_t sequence_ = 0;
};

TEST_F(MeasureSound, PinkNoisePlaysWhileRenewedStopsWhenItsLeaseLapsesAndAtOnceOnAVolumeChange) {
    start(false);
    json::Value started = play();
    EXPECT_EQ(json::write(started), R"({"device":"speakers","lease_ms":1000,"level_db":-20.0})");
    for (const auto begun = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() - begun < 3s;) {
        std::this_thread::sleep_for(100ms);
        auto renewed = ask("POST", "/measure/stimulus", kRenew);
        ASSERT_EQ(renewed.first, 200) << json::write(renewed.second);
    }
    // No more renewals: the signal stops by itself and the lease is gone.
    hear_runs(mark(), rms_db, {sounding, silent});
    auto late = ask("POST", "/measure/stimulus", kRenew);
    EXPECT_EQ(late.first, 409);
    EXPECT_EQ(late.second["error"], "the measurement ended: start a new confirmed run");

    // A volume change ends a running measurement at once, well inside its 1 s lease.
    play();
    const std::size_t changed = mark();
    ASSERT_EQ(ask("POST", "/volume", R"({"db": -6})").first, 200);
    auto after = ask("POST", "/measure/stimulus", kRenew);
    EXPECT_EQ(after.first, 409);
    EXPECT_EQ(after.second["error"], "the measurement ended: start a new confirmed run");
    hear_quiet_after(changed);
    stop();

    const std::vector<double> x = left_channel(dir_.path() / "played.wav");
    const auto runs = sounding_runs(x);
    // The renewed run is the one that carried on through its 3 s of renewals; silence
    // follows it. After it only the run the volume change cut short may sound, and that
    // for less than the engine's own 1 s lease.
    const auto renewed = std::find_if(runs.begin(), runs.end(), [](const auto& run) {
        return double(run.second - run.first) / kRateHz >= 3.0;
    });
    ASSERT_NE(renewed, runs.end()) << "the renewed noise was never heard";
    ASSERT_LE(runs.end() - renewed, 2);
    if (renewed + 1 != runs.end()) {
        EXPECT_LT(double((renewed + 1)->second - (renewed + 1)->first) / kRateHz, 0.9);
    }

    // The steady middle of the renewed run is pink within 1.5 dB per third octave.
    const std::size_t trim = static_cast<std::size_t>(0.3 * kRateHz);
    const auto levels = against_pink(power_spectrum(x, renewed->first + trim, renewed->second - trim), 8192);
    for (std::size_t k = 0; k < levels.size(); ++k)
        EXPECT_LE(std::abs(levels[k]), 1.5) << "third octave at " << 1000.0 * std::pow(10.0, (int(k) - 10) / 10.0)
                                            << " Hz is off pink by " << levels[k] << " dB";
}

// A room run's capture renewal that the engine refuses (here one asking for another level
// than the one playing) is answered as a run that ended, which the application ends its
// run on, and the log tells the engine's reason in words. A renewal that comes after the
// daemon's own lease ran out is refused before it reaches the engine.
TEST_F(MeasureSound, ACaptureRenewalTheEngineRefusesIsAnsweredAsAnEndedRunAndTheLogSaysWhy) {
    start(false);
    // Capture deadlines are on the stimulus clock, the monotonic one.
    auto capture = [&](bool renew, double level_db) {
        timespec ts{};
        ::clock_gettime(CLOCK_MONOTONIC, &ts);
        const std::uint64_t now = static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(ts.tv_nsec);
        return ask("POST", "/measure/stimulus",
                   json::write(json::Value{{"device", "speakers"}, {"level_db", level_db}, {"confirmed", true},
                                           {"renew", renew}, {"capture_deadline_ns", std::to_string(now + 80'000'000)}}));
    };
    // A renewal reaches the engine only within the 80 ms lease of the start before it.
    std::pair<int, json::Value> refused;
    ASSERT_TRUE(eventually([&] {
        auto started = capture(false, -20);
        if (started.first != 200) return false;
        EXPECT_EQ(json::write(started.second), R"({"device":"speakers","lease_ms":80,"level_db":-20.0})");
        refused = capture(true, -30);
        EXPECT_EQ(refused.first, 409);
        if (refused.second["error"] == "the capture measurement ended") return true;
        EXPECT_EQ(refused.second["error"], "the measurement ended: start a new confirmed run");
        return false;
    })) << json::write(refused.second) << "\n" << daemon_->stderr_text();
    EXPECT_NE(daemon_->stderr_text().find(
                  "measure: a capture measurement ended: its renewal was refused: it asked for another level than the one playing"),
              std::string::npos)
        << daemon_->stderr_text();
    // Unrenewed, the lease runs out; a renewal then is the daemon's own refusal.
    std::this_thread::sleep_for(200ms);
    auto late = capture(true, -20);
    EXPECT_EQ(late.first, 409);
    EXPECT_EQ(late.second["error"], "the measurement ended: start a new confirmed run");
    stop();
}

TEST_F(MeasureSound, ATrialCorrectionAndAnAuditionPlayUntilDroppedOrLapsedAndNeverReachTheStateFile) {
    start(true);
    const auto file_before = read_file(data_ / "zov.json");

    // A trial correction: a 6 dB dip on the tone, posted once and left to lapse.
    const json::Value dip{{"type", 0}, {"bypass", false}, {"frequency", 1000.0}, {"gain", -6.0}, {"bandwidth", 1.0}, {"q", 1.41}};
    std::size_t from = mark();
    auto trial = ask("POST", "/outputs/speakers/trial-correction",
                     json::write(json::Value{{"auto_preamp", false}, {"global", 0.0}, {"bands", json::Value::array({dip})}}));
    ASSERT_EQ(trial.first, 200) << json::write(trial.second);
    hear_runs(from, tone_db, {near(-6.0), near(0.0)});

    // An audition of the region around 4 kHz: the 1 kHz tone two octaves below falls
    // away until the owner ends it.
    const std::string band = R"({"frequency": 4000, "bandwidth": 0.5, "owner": "editor-1"})";
    const auto away = [](double level) { return level < -15.0; };
    from = mark();
    auto heard = ask("POST", "/audition", band);
    ASSERT_EQ(heard.first, 200) << json::write(heard.second);
    EXPECT_EQ(heard.second["audition"]["owner"], "editor-1");
    hear_runs(from, tone_db, {away});
    EXPECT_TRUE(ask("DELETE", "/audition?owner=editor-2").second["audition"].is_object());
    from = mark();
    EXPECT_TRUE(ask("DELETE", "/audition?owner=editor-1").second["audition"].is_null());
    hear_runs(from, tone_db, {near(0.0)});

    // Not renewed, it ends by itself once its lease is out.
    from = mark();
    ASSERT_EQ(ask("POST", "/audition", band).first, 200);
    EXPECT_TRUE(eventually([&] { return ask("GET", "/state").second["audition"].is_null(); }, 20s));
    hear_runs(from, tone_db, {away, near(0.0)});

    // Nothing of the trial or the auditions was written.
    EXPECT_EQ(read_file(data_ / "zov.json"), file_before);

    // Switching the EQ off ends it too.
    ASSERT_EQ(ask("POST", "/audition", band).first, 200);
    ASSERT_EQ(ask("POST", "/enabled", R"({"enabled": false})").first, 200);
    EXPECT_TRUE(ask("GET", "/state").second["audition"].is_null());
    auto off = ask("POST", "/audition", band);
    EXPECT_EQ(off.first, 409);
    EXPECT_EQ(off.second["error"], "The EQ is off. Turn it on to isolate a band.");
    ASSERT_EQ(ask("POST", "/enabled", R"({"enabled": true})").first, 200);
    stop();

    EXPECT_TRUE(runs_in_order(tone_db(left_channel(dir_.path() / "played.wav")),
                              {near(0.0), near(-6.0), near(0.0), away, near(0.0), away, near(0.0)}));
}

TEST_F(MeasureSound, AVolumeChangeSilencesASweepTuneToneAtOnce) {
    start(false);
    const std::uint64_t session = sweep_session();
    const std::uint64_t generation = sounding_tone(session);
    const std::string beat = json::write(json::Value{{"device", "speakers"}, {"session", session}});
    for (int i = 0; i < 6; ++i) {
        std::this_thread::sleep_for(300ms);
        ASSERT_EQ(ask("POST", "/sweep-tune/heartbeat", beat).first, 200);
        ASSERT_EQ(sweep_tone(session, "renew", generation).first, 200);
    }

    const std::size_t changed = mark();
    ASSERT_EQ(ask("POST", "/volume", R"({"db": -6})").first, 200);
    // The tone is gone from the session at once, well inside its 1 s lease, and the
    // session stays open.
    const json::Value after = ask("GET", "/sweep-tune").second;
    EXPECT_EQ(after["status"], "active");
    EXPECT_TRUE(after["tone"].is_null()) << json::write(after);
    auto renewed = sweep_tone(session, "renew", generation);
    EXPECT_EQ(renewed.first, 409);
    EXPECT_EQ(renewed.second["error"], "that tone was stopped: press Play");
    hear_quiet_after(changed);
    stop();

    // The renewed tone is heard for at least its two seconds of renewals, and nothing
    // after it.
    const auto runs = sounding_runs(left_channel(dir_.path() / "played.wav"));
    ASSERT_FALSE(runs.empty());
    EXPECT_GE(double(runs.back().second - runs.back().first) / kRateHz, 1.8);
}

TEST_F(MeasureSound, ASweepTuneSessionWhoseHeartbeatsStopLapsesAtItsDeadlineAndSilencesItsTone) {
    start(false);
    EventReader events(daemon_->port());
    ASSERT_TRUE(events.connected());
    const std::filesystem::path played = dir_.path() / "played.wav";
    const std::uint64_t session = sweep_session();
    const std::uint64_t generation = sounding_tone(session);

    // The last heartbeat puts the session's deadline its lease ahead.
    auto beaten = ask("POST", "/sweep-tune/heartbeat", json::write(json::Value{{"device", "speakers"}, {"session", session}}));
    const std::uintmax_t beaten_at = recorded_bytes(played);
    const std::size_t seen = events.received().size();
    ASSERT_EQ(beaten.first, 200) << json::write(beaten.second);
    const auto lease_ms = static_cast<std::uint64_t>(kSessionLease.count());
    EXPECT_LE(beaten.second["heartbeat_ms"].get<std::uint64_t>(), lease_ms);
    EXPECT_GT(beaten.second["heartbeat_ms"].get<std::uint64_t>(), lease_ms - 500);

    // From then on only the tone is renewed, which keeps it sounding but not the session.
    std::pair<int, json::Value> renewed;
    std::uint64_t left_ms = lease_ms;
    ASSERT_TRUE(eventually([&] {
        std::this_thread::sleep_for(200ms);
        renewed = sweep_tone(session, "renew", generation);
        if (renewed.first == 200) left_ms = renewed.second["heartbeat_ms"].get<std::uint64_t>();
        return renewed.first != 200;
    }));
    EXPECT_EQ(renewed.first, 404);
    EXPECT_EQ(renewed.second["error"], "no such Sweep Tune session");
    EXPECT_LE(left_ms, 1000u) << "the session ended long before its deadline";
    EXPECT_TRUE(events.wait_for(R"("status":"idle")", seen)) << "the idle document was never published";
    EXPECT_EQ(ask("GET", "/sweep-tune").second["status"], "idle");
    ASSERT_TRUE(wait_recorded(played, recorded_bytes(played), static_cast<std::size_t>(kRateHz / 2)));
    stop();

    // The tone sounded until the session lapsed, its lease after the heartbeat, and not after.
    const auto runs = sounding_runs(left_channel(played));
    ASSERT_FALSE(runs.empty());
    const double beat_s = double(beaten_at) / (2 * sizeof(float)) / kRateHz;
    const double end_s = double(runs.back().second) / kRateHz;
    const double lease_s = std::chrono::duration<double>(kSessionLease).count();
    EXPECT_GE(double(runs.back().second - runs.back().first) / kRateHz, lease_s - 0.5);
    EXPECT_GT(end_s - beat_s, lease_s - 0.3);
    EXPECT_LT(end_s - beat_s, lease_s + 1.0);
}

}  // namespace measure_sound_test
}  // namespace
}  // namespace korvel::testing
