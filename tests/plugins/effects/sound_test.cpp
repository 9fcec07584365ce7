// The sound effects as a listener meets them: the real korveld, with the plugin
// libraries this build made installed through --plugins, plays a sound file through
// the simulated speakers, and the speakers' recording is compared with a reference
// computed here: libbs2b's own crossfeed, direct convolution, the cookbook's and the
// DSP core's responses, the ISO 226 table. The recording is read once the chain is
// steady; the input loops, so its last period is compared, aligned by the shift that
// fits best. The chain around the stages keeps headroom for what they may add (an
// output trim, reported in the state's "headroom"); that gain is applied to the
// reference.

#include <bs2b.h>
#include <signal.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <filesystem>
#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "eq-core/preset.h"
#include "tests/plugins/effects/plugin_host.h"
#include "tests/zov/korveld/daemon_process.h"
#include "tests/zov/korveld/http_client.h"
#include "tests/zov/korveld/recording.h"
#include "tests/support/sound_file.h"

namespace korvel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr double kRate = 48000.0;
constexpr std::size_t kPeriod = 9600;  // the input file: 200 ms, looped

// A mono impulse response at 8 kHz in floats: `length` taps, all naught but `tap` at `at`.
bool write_impulse(const fs::path& path, std::size_t length, std::size_t at, double tap) {
    std::vector<double> taps(length, 0.0);
    taps[at] = tap;
    return write_sound_file(path, taps, 1, 8000, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
}

// Asks korveld for GET /state over and over on a thread of its own until stopped,
// counting the requests answered and those that were not.
class StateAsker {
public:
    explicit StateAsker(std::uint16_t port)
        : thread_([this, port] {
              while (asking_) {
                  HttpConnection http(port);
                  auto reply = http.exchange("GET", "/state");
                  ++(reply && reply->status == 200 ? answered : unanswered);
              }
          }) {}
    ~StateAsker() { stop(); }
    // Whether its first ask came back, so that what follows runs while it asks: on a
    // busy machine its thread may not have run before a quick request ends.
    bool asking() {
        return eventually([this] { return answered.load() + unanswered.load() > 0; });
    }
    void stop() {
        asking_ = false;
        if (thread_.joinable()) thread_.join();
    }
    std::atomic<int> answered{0}, unanswered{0};

private:
    std::atomic<bool> asking_{true};
    std::thread thread_;
};

// Interleaved stereo frames of a float WAV file.
std::vector<double> read_stereo(const fs::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr || info.channels != 2) return {};
    std::vector<double> frames(static_cast<std::size_t>(info.frames) * 2);
    const sf_count_t read = sf_readf_double(file, frames.data(), info.frames);
    sf_close(file);
    frames.resize(static_cast<std::size_t>(read) * 2);
    return frames;
}

void write_stereo(const fs::path& path, const std::vector<double>& frames, int format = SF_FORMAT_FLOAT) {
    ASSERT_TRUE(write_sound_file(path, frames, 2, static_cast<int>(kRate), SF_FORMAT_WAV | format));
}

// A period of stereo input, exactly representable as floats: left and right different
// noises (or the same, for mono), at about -12 dBFS.
std::vector<double> input_period(bool mono) {
    std::vector<double> left = korvel_effects::testing::noise(kPeriod, 21), right = korvel_effects::testing::noise(kPeriod, 23);
    std::vector<double> out(2 * kPeriod);
    for (std::size_t i = 0; i < kPeriod; ++i) {
        out[2 * i] = static_cast<float>(0.5 * left[i]);
        out[2 * i + 1] = static_cast<float>(0.5 * (mono ? left[i] : right[i]));
    }
    return out;
}

// How far `recorded` (the last whole period of the recording) lies from `reference`
// (one steady period of the expected output) at the cyclic shift that fits best, in dB
// of the reference's power; `gain` scales the reference first.
double misfit_db(const std::vector<double>& recording, const std::vector<double>& reference, double gain = 1.0) {
    if (recording.size() < 2 * kPeriod * 2) return INFINITY;
    const double* tail = recording.data() + recording.size() - 2 * kPeriod;
    std::size_t best = 0;
    double best_score = -INFINITY;
    for (std::size_t shift = 0; shift < kPeriod; ++shift) {
        double score = 0.0;
        for (std::size_t i = 0; i < kPeriod; i += 4) score += tail[2 * i] * reference[2 * ((i + shift) % kPeriod)];
        if (score > best_score) {
            best_score = score;
            best = shift;
        }
    }
    double error = 0.0, power = 0.0;
    for (std::size_t i = 0; i < kPeriod; ++i) {
        for (std::size_t c = 0; c < 2; ++c) {
            const double want = gain * reference[2 * ((i + best) % kPeriod) + c];
            error += (tail[2 * i + c] - want) * (tail[2 * i + c] - want);
            power += want * want;
        }
    }
    return 10 * std::log10(std::max(error, 1e-300) / power);
}

// The level at `hz` of the recording's last second, left channel, in dB against the
// -30 dBFS the apps play; none (NaN) before a second is recorded.
double level_db(const std::vector<double>& recording, double hz) {
    if (recording.size() < 2 * 48000) return NAN;
    std::vector<double> left;
    for (std::size_t i = recording.size() - 2 * 48000; i < recording.size(); i += 2) left.push_back(recording[i]);
    return 20 * std::log10(tone_amplitude(left, 0, 48000, hz, kRate) / std::pow(10.0, -30.0 / 20));
}

// A figure read from the recording and the range it must fall in.
struct Reading {
    std::string what;
    double got, low, high;
};
using Readings = std::function<std::vector<Reading>(const std::vector<double>& recording)>;

// A reading within `within` of `want`, or at most `high`.
Reading near(std::string what, double got, double want, double within) {
    return {std::move(what), got, want - within, want + within};
}
Reading at_most(std::string what, double got, double high) { return {std::move(what), got, -INFINITY, high}; }

bool all_in_range(const std::vector<Reading>& readings) {
    for (const Reading& r : readings)
        if (!(r.got >= r.low && r.got <= r.high)) return false;
    return true;
}

// Apps playing sines at `hz` (at -30 dBFS each).
json::Value sines(const std::vector<double>& hz) {
    json::Value processes = json::Value::array();
    for (std::size_t i = 0; i < hz.size(); ++i)
        processes.push_back({{"pid", 700 + int(i)}, {"bundle_id", "com.example.tone" + std::to_string(i)},
                             {"play", {{"sine", hz[i]}, {"dbfs", -30.0}}}});
    return processes;
}

// The level of the left channel at `hz` in each window of `window` frames, in dB against
// the -30 dBFS the apps play.
std::vector<double> window_levels(const std::vector<double>& recording, double hz, std::size_t window) {
    std::vector<double> left;
    for (std::size_t i = 0; i < recording.size(); i += 2) left.push_back(recording[i]);
    std::vector<double> levels;
    for (std::size_t start = 0; start + window <= left.size(); start += window)
        levels.push_back(20 * std::log10(std::max(tone_amplitude(left, start, window, hz, kRate), 1e-12) / std::pow(10.0, -30.0 / 20)));
    return levels;
}

class EffectSound : public ::testing::Test {
protected:
    // Starts korveld with the bundled plugins, the given plugin settings, a preset with
    // `bands` selected, and apps playing `processes` on speakers that record.
    void start(const json::Value& plugins, const json::Value& processes, const json::Value& bands = json::Value::array(),
               const json::Value& speakers = json::Value::object()) {
        fs::create_directories(data_);
        json::Value device{{"uid", "speakers"}, {"name", "Speakers"}, {"rate", kRate}, {"record", "played.wav"}};
        device.update(speakers);
        json::Value world{{"devices", json::Value::array({device})}, {"processes", processes}};
        write_file(dir_.path() / "world.json", json::write(world));
        json::Value all_plugins = plugins;
        all_plugins["limiter"] = {{"enabled", false}};
        json::Value store{{"enabled", true},
                          {"selected", "mine"},
                          {"advanced", {{"matched", false}, {"level_match", false}, {"volume", "auto"}}},
                          {"plugins", all_plugins},
                          {"presets", json::Value::array({{{"id", "mine"}, {"name", "Mine"}, {"auto_preamp", false},
                                                           {"global", 0.0}, {"bands", bands}}})}};
        write_file(data_ / "zov.json", json::write(store));
        daemon_ = DaemonProcess::start({"--port", "0", "--data", data_.string(), "--plugins", KORVEL_BUNDLED_DIR},
                                       {{"KORVEL_AUDIO_WORLD", (dir_.path() / "world.json").string()}});
        ASSERT_TRUE(daemon_ && daemon_->wait_listening()) << (daemon_ ? daemon_->not_listening() : "");
        ASSERT_TRUE(eventually([&] {
            const json::Value state = get("/state");
            return state.is_object() && state["status"]["running"] == true;
        })) << daemon_->stderr_text();
    }
    json::Value playing_file(bool mono) {
        write_stereo(dir_.path() / "input.wav", input_period(mono));
        return json::Value::array({{{"pid", 700}, {"bundle_id", "com.example.player"}, {"play", {{"file", "input.wav"}}}}});
    }
    json::Value get(const std::string& target) {
        HttpConnection http(daemon_->port());
        auto reply = http.exchange("GET", target);
        return reply && reply->status == 200 ? json::parse(reply->body) : json::Value();
    }
    int post(const std::string& target, const json::Value& body) {
        HttpConnection http(daemon_->port());
        auto reply = http.exchange("POST", target, {{"Content-Type", "application/json"}}, json::write(body));
        return reply ? reply->status : 0;
    }
    // The convolver's gain the headroom plan holds, in dB; NaN while it holds none.
    double convolver_planned_db() {
        const json::Value plugins = get("/state")["headroom"]["plugins"];
        return plugins.is_object() && plugins.contains("convolver") ? plugins["convolver"].get<double>() : NAN;
    }
    // The recording as it stands, read while the world still writes it.
    std::vector<double> so_far() {
        const fs::path copy = dir_.path() / "so-far.wav";
        fs::copy_file(played_, copy, fs::copy_options::overwrite_existing);
        return read_stereo(copy);
    }
    // Waits for the plugin to be listed ready and, for a stage, planned into the chain
    // (the headroom report names it), then reads the recording as it grows until every
    // reading is in its range at four reads in a row, a tenth of a second of sound
    // apart, or for 4 s of sound at most; the recording up to that point (the way out
    // fades the sound), the daemon stopped. The readings see the headroom report as it
    // stands at each read.
    std::vector<double> steady_recording(const std::string& id, const Readings& readings) {
        EXPECT_TRUE(eventually([&] {
            for (const json::Value& p : get("/plugins"))
                if (p["id"] == id) return p["state"] == "ready";
            return false;
        })) << daemon_->stderr_text();
        if (id != "linear-phase") {
            EXPECT_TRUE(eventually([&] { return get("/state")["headroom"]["plugins"].contains(id); }, std::chrono::seconds(60)))
                << daemon_->stderr_text();
        }
        const std::uintmax_t longest = recorded_bytes(played_) + static_cast<std::uintmax_t>(4 * kRate) * 2 * sizeof(float);
        for (int held = 0; held < 4 && recorded_bytes(played_) < longest;) {
            EXPECT_TRUE(wait_recorded(played_, recorded_bytes(played_), 4800)) << daemon_->stderr_text();
            headroom_ = get("/state")["headroom"];
            held = headroom_.is_object() && all_in_range(readings(so_far())) ? held + 1 : 0;
        }
        return recording_until_stop(played_);
    }
    // Each reading of the recording in its range.
    void expect_in_range(const std::vector<double>& recording, const Readings& readings) {
        for (const Reading& r : readings(recording)) {
            EXPECT_GE(r.got, r.low) << r.what << ", " << headroom_;
            EXPECT_LE(r.got, r.high) << r.what << ", " << headroom_;
        }
    }
    // Starts korveld with the convolver playing a response `length` taps long at 48 kHz,
    // 0.25 at its first tap and 0.5 at `far` (a whole number of periods of 1 kHz, so that
    // the two add in phase), an app playing a 1 kHz sine through it; once the headroom
    // plan holds the convolver, the whole response's level in dB (NaN when it never does).
    double start_two_taps(std::size_t length, std::size_t far) {
        std::vector<double> taps(length, 0.0);
        taps[0] = 0.25;
        taps[far] = 0.5;
        const fs::path response = data_ / "convolver" / "response.wav";
        fs::create_directories(response.parent_path());
        EXPECT_TRUE(write_sound_file(response, taps, 1, 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
        start({{"convolver", {{"enabled", true}, {"file", response.string()}, {"name", "response.wav"}}}}, sines({1000.0}));
        if (HasFatalFailure()) return NAN;
        EXPECT_TRUE(eventually([&] { return get("/state")["headroom"]["plugins"].contains("convolver"); },
                               std::chrono::seconds(60)))
            << daemon_->stderr_text();
        headroom_ = get("/state")["headroom"];
        return headroom_["plugins"].contains("convolver") ? 20 * std::log10(0.75) + chain_db() : NAN;
    }
    // Reads the recording as it grows, a tenth of a second at a time for two minutes of
    // sound at most, until its last three windows of 100 ms play the 1 kHz sine at
    // `whole` dB (a fade passes it within one): the first of the three, or none.
    std::optional<std::size_t> heard_whole(double whole) {
        for (int tenth = 0; tenth < 1200; ++tenth) {
            if (!wait_recorded(played_, recorded_bytes(played_), 4800)) return std::nullopt;
            const std::vector<double> levels = window_levels(so_far(), 1000.0, 4800);
            if (levels.size() >= 3 &&
                std::all_of(levels.end() - 3, levels.end(), [&](double db) { return std::abs(db - whole) < 0.2; }))
                return levels.size() - 3;
        }
        return std::nullopt;
    }
    // The headroom report, then the daemon stopped; the recording as it stood before the
    // stop, less 100 ms: the way out fades the sound, and a loaded machine may record
    // much of that fade before the daemon ends.
    std::vector<double> recording_until_stop(const fs::path& played) {
        headroom_ = get("/state")["headroom"];
        const std::size_t frames = recorded_bytes(played) / (2 * sizeof(float));
        EXPECT_TRUE(daemon_->stop());
        std::vector<double> recording = read_stereo(played);
        recording.resize(std::min(recording.size(), frames > 4800 ? 2 * (frames - 4800) : 0));
        return recording;
    }
    // The chain's gain around the stages: its preamp and output trim, in dB.
    double chain_db() const { return headroom_["preamp_db"].get<double>() + headroom_["trim_db"].get<double>(); }
    // Each sine's level at `hz` within 0.1 dB of `want` and the chain's gain.
    Readings levels_near(const std::vector<double>& hz, const std::vector<double>& want) {
        return [this, hz, want](const std::vector<double>& recording) {
            std::vector<Reading> out;
            for (std::size_t i = 0; i < hz.size(); ++i)
                out.push_back(near(std::to_string(hz[i]) + " Hz in dB", level_db(recording, hz[i]), want[i] + chain_db(), 0.1));
            return out;
        };
    }

    TempFolder dir_;
    const fs::path data_ = dir_.path() / "data";
    const fs::path played_ = dir_.path() / "played.wav";
    std::unique_ptr<DaemonProcess> daemon_;
    json::Value headroom_;
};

// One steady period of `process` run over the input looped until it settles.
template <class Process>
std::vector<double> steady(const std::vector<double>& period, Process process, int loops = 8) {
    std::vector<double> looped;
    for (int i = 0; i < loops; ++i) looped.insert(looped.end(), period.begin(), period.end());
    process(looped);
    return std::vector<double>(looped.end() - static_cast<long>(period.size()), looped.end());
}

TEST_F(EffectSound, CrossfeedSoundsAsLibbs2bAtTheLevelPosted) {
    start(json::Value::object(), playing_file(false));
    ASSERT_EQ(post("/plugins/crossfeed", {{"level", "medium"}}), 200);
    // libbs2b's own "medium": its Chu Moy preset, 700 Hz with 6 dB of feed.
    const std::vector<double> reference = steady(input_period(false), [](std::vector<double>& x) {
        t_bs2bdp bs2b = bs2b_open();
        bs2b_set_srate(bs2b, 48000);
        bs2b_set_level(bs2b, BS2B_CMOY_CLEVEL);
        bs2b_cross_feed_d(bs2b, x.data(), static_cast<int>(x.size() / 2));
        bs2b_close(bs2b);
    });
    const Readings readings = [&](const std::vector<double>& recording) {
        return std::vector<Reading>{at_most("the misfit against libbs2b in dB",
                                            misfit_db(recording, reference, std::pow(10.0, chain_db() / 20)), -100.0)};
    };
    expect_in_range(steady_recording("crossfeed", readings), readings);
}

TEST_F(EffectSound, TheConvolverSoundsAsDirectConvolutionWithItsImpulse) {
    // A stereo room of 2000 frames whose taps sum to at most 0.9 in magnitude, so the
    // response never rises above 0 dB and the chain adds no trim.
    std::vector<double> taps = korvel_effects::testing::noise(2 * 2000, 31);
    double sum[2] = {0, 0};
    for (std::size_t i = 0; i < taps.size(); ++i) {
        taps[i] *= std::exp(-double(i / 2) / 300.0);
        sum[i % 2] += std::fabs(taps[i]);
    }
    for (std::size_t i = 0; i < taps.size(); ++i) taps[i] *= 0.9 / sum[i % 2];
    write_stereo(dir_.path() / "room.wav", taps, SF_FORMAT_DOUBLE);
    start({{"convolver", {{"enabled", true}, {"file", (dir_.path() / "room.wav").string()}, {"name", "room.wav"}}}}, playing_file(false));
    const std::vector<double> input = input_period(false);
    std::vector<double> reference(input.size(), 0.0);
    for (std::size_t n = 0; n < kPeriod; ++n)
        for (std::size_t c = 0; c < 2; ++c)
            for (std::size_t k = 0; k < 2000; ++k) reference[2 * n + c] += taps[2 * k + c] * input[2 * ((n + kPeriod - k) % kPeriod) + c];
    const Readings readings = [&](const std::vector<double>& recording) {
        return std::vector<Reading>{at_most("the misfit against direct convolution in dB",
                                            misfit_db(recording, reference, std::pow(10.0, chain_db() / 20)), -90.0)};
    };
    const std::vector<double> recording = steady_recording("convolver", readings);
    EXPECT_EQ(chain_db(), 0.0) << headroom_;
    expect_in_range(recording, readings);
}

// What a client may set is checked before any plugin sees it: the convolver reads only
// the copies in its data folder's "convolver" folder, and the refusal of any other path
// is one sentence whatever lies there; a setting no bundled effect has is refused; a
// tone frequency keeps to the audible band. Nothing refused is stored.
TEST_F(EffectSound, SettingsAreCheckedBeforeAnyPluginSeesThem) {
    const fs::path copies = data_ / "convolver";
    fs::create_directories(copies);
    std::vector<double> click(2 * 480, 0.0);
    click[0] = click[1] = 0.5;
    write_stereo(copies / "room.wav", click);
    write_stereo(dir_.path() / "outside.wav", click);
    fs::create_symlink(dir_.path() / "outside.wav", copies / "link.wav");
    // A file outside the folder stored by an older korvel.
    const std::string stored_outside = (dir_.path() / "outside.wav").string();
    start({{"convolver", {{"enabled", true}, {"file", stored_outside}, {"name", "old.wav"}}}}, json::Value::array());

    auto answer = [&](const std::string& id, const json::Value& body) {
        HttpConnection http(daemon_->port());
        auto reply = http.exchange("POST", "/plugins/" + id, {{"Content-Type", "application/json"}}, json::write(body));
        EXPECT_TRUE(reply);
        return reply ? std::make_pair(reply->status, json::parse(reply->body)) : std::make_pair(0, json::Value());
    };
    const std::string outside = "the impulse file must be a copy in " + copies.string() + ", made when you choose it on the computer";
    for (const std::string& file : {std::string("/etc/passwd"), std::string("/etc/shadow"), std::string("/proc/self/environ"),
                                    std::string("/nowhere/at/all.wav"), std::string("/etc"), (dir_.path() / "outside.wav").string(),
                                    (copies / ".." / "convolver" / "room.wav").string(), copies.string(), std::string("room.wav")}) {
        auto [status, body] = answer("convolver", {{"enabled", true}, {"file", file}});
        EXPECT_EQ(status, 400) << file;
        EXPECT_EQ(body["error"], outside) << file;
    }
    // Switched off with the file it has, as the application sends it, it goes off; it
    // is not switched on again with that file, nor given another outside for later.
    EXPECT_EQ(answer("convolver", {{"enabled", false}, {"file", stored_outside}, {"name", "old.wav"}}).first, 200);
    EXPECT_EQ(answer("convolver", {{"enabled", true}}), std::make_pair(400, json::Value({{"error", outside}})));
    EXPECT_EQ(answer("convolver", {{"file", "/etc/passwd"}}), std::make_pair(400, json::Value({{"error", outside}})));
    auto [link_status, link_body] = answer("convolver", {{"enabled", true}, {"file", (copies / "link.wav").string()}});
    EXPECT_EQ(link_status, 400) << "a link in the folder is not followed";
    EXPECT_NE(link_body["error"].get<std::string>().find("Too many levels of symbolic links"), std::string::npos) << link_body;
    EXPECT_EQ(answer("convolver", {{"enabled", true}, {"file", (copies / "room.wav").string()}, {"name", "Room"}}).first, 200);

    struct Refused {
        const char* id;
        json::Value patch;
        const char* sentence;
    };
    for (const Refused& r : {Refused{"crossfeed", {{"level", "light"}, {"x", 1}}, "plugin crossfeed has no setting \"x\""},
                             Refused{"convolver", {{"enabled", true}, {"files", "/etc/passwd"}}, "plugin convolver has no setting \"files\""},
                             Refused{"tone", {{"pivot_hz", 5e-324}, {"tilt", 1}}, "`pivot_hz` must be from 20 to 20000 Hz"},
                             Refused{"tone", {{"mid_hz", 1e9}, {"mid", 3}}, "`mid_hz` must be from 20 to 20000 Hz"}}) {
        auto [status, body] = answer(r.id, r.patch);
        EXPECT_EQ(status, 400) << r.id << " " << r.patch;
        EXPECT_EQ(body["error"], r.sentence) << r.id << " " << r.patch;
    }
    const json::Value stored = get("/state")["plugins"];
    EXPECT_EQ(stored["convolver"], json::Value({{"enabled", true}, {"file", (copies / "room.wav").string()}, {"name", "Room"}}));
    EXPECT_FALSE(stored["crossfeed"].contains("x")) << stored;
    EXPECT_FALSE(stored["crossfeed"].contains("level")) << stored;
    EXPECT_FALSE(stored["tone"].contains("pivot_hz")) << stored;
    EXPECT_FALSE(stored["tone"].contains("mid_hz")) << stored;
}

TEST_F(EffectSound, TheWidenerLeavesMonoContentUnchanged) {
    start({{"widener", {{"enabled", true}, {"setup", "laptop"}, {"strength", "strong"}}}}, playing_file(true));
    // Mono content leaves the widener as it came; the chain's trim, which keeps the
    // headroom the widened side could take, is the only change.
    const std::vector<double> input = input_period(true);
    const Readings readings = [&](const std::vector<double>& recording) {
        return std::vector<Reading>{
            at_most("the misfit against the input in dB", misfit_db(recording, input, std::pow(10.0, chain_db() / 20)), -100.0)};
    };
    expect_in_range(steady_recording("widener", readings), readings);
}

TEST_F(EffectSound, LoudnessAtALowVolumeLiftsTheBassByTheIso226Difference) {
    // The speakers' own volume at -40 dB: 40 phon against full volume's 80. The
    // recording is what the speakers are sent, before their volume.
    start({{"loudness", {{"enabled", true}}}}, sines({50.0, 1000.0}), json::Value::array(),
          {{"volume", "main"}, {"db", -40.0}});
    // ISO 226:2003, Table 1 at 50 Hz (af 0.432, Lu -15.9 dB, Tf 44.0 dB) and at 1 kHz
    // (0.250, 0.0, 2.4), through its equation (1).
    auto spl = [](double af, double lu, double tf, double phon) {
        const double a = 4.47e-3 * (std::pow(10.0, 0.025 * phon) - 1.15) + std::pow(0.4 * std::pow(10.0, (tf + lu) / 10 - 9), af);
        return 10 / af * std::log10(a) - lu + 94;
    };
    const double lift = (spl(0.432, -15.9, 44.0, 40) - spl(0.250, 0.0, 2.4, 40)) - (spl(0.432, -15.9, 44.0, 80) - spl(0.250, 0.0, 2.4, 80));
    const Readings readings = [&](const std::vector<double>& recording) {
        return std::vector<Reading>{
            near("50 Hz against 1 kHz in dB", level_db(recording, 50.0) - level_db(recording, 1000.0), lift, 0.5),
            near("1 kHz in dB", level_db(recording, 1000.0), chain_db(), 0.1)};
    };
    expect_in_range(steady_recording("loudness", readings), readings);
}

TEST_F(EffectSound, ToneShelvesSoundAsTheDspCoresResponse) {
    const std::vector<double> hz = {40.0, 100.0, 1000.0, 9000.0};
    start({{"tone", {{"enabled", true}, {"bass", 6.0}, {"bass_hz", 100.0}, {"bass_slope", 12.0}, {"treble", -4.0},
                     {"treble_hz", 8000.0}, {"treble_slope", 12.0}}}},
          sines(hz));
    // 12 dB per octave: the steepest shelves without overshoot, Q 1/sqrt(2).
    korvel::eq::Preset preset;
    preset.bands = {{korvel::eq::BandType::LowShelf, false, 100.0, 6.0, 1.0, std::sqrt(0.5), std::nullopt},
                    {korvel::eq::BandType::HighShelf, false, 8000.0, -4.0, 1.0, std::sqrt(0.5), std::nullopt}};
    const Readings readings = levels_near(hz, preset.curve_db(0, hz, false, kRate));
    expect_in_range(steady_recording("tone", readings), readings);
}

TEST_F(EffectSound, LinearPhasePlaysThePresetsResponse) {
    const std::vector<double> hz = {100.0, 250.0, 1000.0, 4000.0};
    const json::Value bell{{"type", 0}, {"bypass", false}, {"frequency", 1000.0}, {"gain", 6.0}, {"bandwidth", 1.0}, {"q", 1.41}};
    const json::Value shelf{{"type", 9}, {"bypass", false}, {"frequency", 150.0}, {"gain", -5.0}, {"bandwidth", 1.0}, {"q", 0.7}};
    start({{"linear-phase", {{"enabled", true}}}}, sines(hz), json::Value::array({bell, shelf}));
    json::Value members{{"global", 0.0}, {"bands", json::Value::array({bell, shelf})}};
    const Readings readings = levels_near(hz, korvel::eq::preset_from_members(members).curve_db(0, hz, false, kRate));
    expect_in_range(steady_recording("linear-phase", readings), readings);
}

// --- the first sound of a chain --------------------------------------------------------

// The magnitude at `hz` of the peaking filter of the audio EQ cookbook, in dB.
double cookbook_bell_db(double f0, double gain_db, double q, double hz, double fs) {
    const double A = std::pow(10.0, gain_db / 40), w0 = 2 * std::numbers::pi * f0 / fs, alpha = std::sin(w0) / (2 * q);
    const std::complex<double> z = std::polar(1.0, -2 * std::numbers::pi * hz / fs);
    const std::complex<double> num = (1 + alpha * A) - 2 * std::cos(w0) * z + (1 - alpha * A) * z * z;
    const std::complex<double> den = (1 + alpha / A) - 2 * std::cos(w0) * z + (1 - alpha / A) * z * z;
    return 20 * std::log10(std::abs(num / den));
}

// A narrow bell low down rings for a long while: started from rest, it plays short of
// its response until it settles. The chain selected at start is first heard settled:
// from the first window that sounds it, every window of its first second is within
// 0.1 dB of the cookbook's response (the flat sound the start plays while it warms up
// comes before).
TEST_F(EffectSound, ANarrowLowBellSelectedAtStartIsHeardSettledFromItsFirstSecond) {
    const json::Value bell{{"type", 0}, {"bypass", false}, {"frequency", 30.0}, {"gain", 12.0}, {"bandwidth", 1.0}, {"q", 15.0}};
    start(json::Value::object(), sines({30.0, 1000.0}), json::Value::array({bell}));
    constexpr std::size_t kWindow = 4800;  // 3 periods of 30 Hz, 100 of 1 kHz
    // Flat, both sines come out alike; the bell lifts the low one by 12 dB.
    auto onset_of = [](const std::vector<double>& low, const std::vector<double>& high) {
        std::size_t onset = 0;
        while (onset < low.size() && !(low[onset] - high[onset] > 6.0 && high[onset] > -40.0)) ++onset;
        return onset;
    };
    // The recording is read as it grows until it holds the bell's first second (and the
    // window the stop leaves out), for up to 20 s.
    for (int half = 0; half < 40; ++half) {
        ASSERT_TRUE(wait_recorded(played_, recorded_bytes(played_), kWindow * 5)) << daemon_->stderr_text();
        const std::vector<double> grown = so_far();
        const std::vector<double> low = window_levels(grown, 30.0, kWindow), high = window_levels(grown, 1000.0, kWindow);
        if (onset_of(low, high) + 12 < low.size()) break;
    }
    const std::vector<double> recording = recording_until_stop(played_);
    const std::vector<double> low = window_levels(recording, 30.0, kWindow), high = window_levels(recording, 1000.0, kWindow);
    const double want_low = cookbook_bell_db(30, 12, 15, 30, kRate) + chain_db();
    const double want_high = cookbook_bell_db(30, 12, 15, 1000, kRate) + chain_db();
    const std::size_t onset = onset_of(low, high);
    ASSERT_LT(onset + 11, low.size()) << "the bell is never heard: " << headroom_;
    // The window of the crossfade itself is left out.
    for (std::size_t w = onset + 1; w <= onset + 10; ++w) {
        EXPECT_NEAR(low[w], want_low, 0.1) << "window " << w << " (onset " << onset << "), " << headroom_;
        EXPECT_NEAR(high[w], want_high, 0.1) << "window " << w << " (onset " << onset << ")";
    }
}

// A convolver's impulse of 4 s, longer than a chain taken over in place warms for:
// what is heard of it is the whole of it, never the first taps alone. Its taps are
// 0.25 at once and 0.5 after 3.96 s, which at 1 kHz add in phase (3,960 periods): the
// whole response is 0.75, its first taps alone 0.25, 9.5 dB below.
// A 20 s impulse of 160,000 samples at 8 kHz, for speakers at 192 kHz, would hold 7.7
// million samples once resampled: the convolver refuses its stage before any of that
// work, its fault saying why, and GET /state answers all the while the settings are
// posted and planned.
TEST_F(EffectSound, AnImpulseTooLargeForTheOutputsRateIsRefusedWhileTheStateAnswers) {
    fs::create_directories(data_ / "convolver");
    const fs::path impulse = data_ / "convolver" / "long.wav";
    ASSERT_TRUE(write_impulse(impulse, 160000, 0, 0.5));
    start({{"convolver", {{"enabled", false}}}}, json::Value::array(), json::Value::array(), {{"rate", 192000}});
    StateAsker asker(daemon_->port());
    ASSERT_TRUE(asker.asking());
    const int status = post("/plugins/convolver", {{"enabled", true}, {"file", impulse.string()}, {"name", "long.wav"}});
    asker.stop();
    EXPECT_EQ(status, 200);
    EXPECT_GT(asker.answered.load(), 0);
    EXPECT_EQ(asker.unanswered.load(), 0) << "GET /state went unanswered while the settings were planned";
    const std::string why = "the impulse response at 192000 Hz takes 7680000 samples over 2 channels, more than the "
                            "524288 the convolver holds at that rate: use a shorter response or a lower rate";
    EXPECT_TRUE(eventually([&] { return get("/state")["plugin_errors"]["convolver"] == why; }))
        << get("/state")["plugin_errors"] << daemon_->stderr_text();
}

// A response kept in the settings that has to be resampled for the output is prepared
// while korveld starts: it starts, answers, and plans it once it is ready.
TEST_F(EffectSound, AKeptImpulseToResampleAtStartIsPlannedOnceReady) {
    fs::create_directories(data_ / "convolver");
    const fs::path path = data_ / "convolver" / "half.wav";
    ASSERT_TRUE(write_impulse(path, 8000, 100, 0.5));
    start({{"convolver", {{"enabled", true}, {"file", path.string()}, {"name", "half.wav"}}}}, json::Value::array(),
          json::Value::array(), {{"rate", 192000}});
    EXPECT_TRUE(eventually([&] { return std::abs(convolver_planned_db() - 20 * std::log10(0.5)) < 0.1; }, std::chrono::seconds(60)))
        << get("/state")["headroom"] << get("/state")["plugin_errors"] << daemon_->stderr_text();
}

// Impulses at 8 kHz for speakers at 192 kHz are resampled on the convolver's worker,
// not in the requests: posts of new ones are answered (and a post to another plugin
// beside them) while GET /state answers throughout; the stage planned stays the one
// before until the new response is ready, and then the last one posted is planned,
// its gain measured (a single tap of 0.5, 1 and 0.25: -6, 0 and -12 dB), and nothing
// is left said about its preparation.
TEST_F(EffectSound, AnImpulseIsPreparedForTheOutputsRateWhileRequestsAreAnswered) {
    fs::create_directories(data_ / "convolver");
    auto impulse = [&](const char* name, std::size_t at, double tap) {
        const fs::path path = data_ / "convolver" / name;
        EXPECT_TRUE(write_impulse(path, 8000, at, tap));
        return path.string();
    };
    const std::string half = impulse("half.wav", 100, 0.5), whole = impulse("whole.wav", 300, 1.0),
                      quarter = impulse("quarter.wav", 200, 0.25);
    start({{"convolver", {{"enabled", false}}}}, json::Value::array(), json::Value::array(), {{"rate", 192000}});
    ASSERT_EQ(post("/plugins/convolver", {{"enabled", true}, {"file", half}, {"name", "half.wav"}}), 200);
    ASSERT_TRUE(eventually([&] { return std::abs(convolver_planned_db() - 20 * std::log10(0.5)) < 0.1; }, std::chrono::seconds(60)))
        << get("/state")["headroom"] << get("/state")["plugin_errors"] << daemon_->stderr_text();

    StateAsker asker(daemon_->port());
    ASSERT_TRUE(asker.asking());
    EXPECT_EQ(post("/plugins/convolver", {{"enabled", true}, {"file", whole}, {"name", "whole.wav"}}), 200);
    EXPECT_EQ(post("/plugins/convolver", {{"enabled", true}, {"file", quarter}, {"name", "quarter.wav"}}), 200);
    EXPECT_EQ(post("/plugins/tone", {{"enabled", false}}), 200);
    const bool settled = eventually(
        [&] {
            const json::Value errors = get("/state")["plugin_errors"];
            return std::abs(convolver_planned_db() - 20 * std::log10(0.25)) < 0.1 && !errors.contains("convolver");
        },
        std::chrono::seconds(60));
    asker.stop();
    EXPECT_TRUE(settled) << get("/state")["headroom"] << get("/state")["plugin_errors"] << daemon_->stderr_text();
    EXPECT_GT(asker.answered.load(), 0);
    EXPECT_EQ(asker.unanswered.load(), 0) << "GET /state went unanswered while the responses were prepared";
}

TEST_F(EffectSound, ALongImpulseIsHeardWholeOnceItIsHeardAtAll) {
    // The chain warms until its impulse has been played into it whole; when that ends
    // depends on how soon the daemon plans it, so the recording is read as it grows
    // until the convolver is heard, and a second and a half more are kept (the second
    // checked below, the 100 ms the stop leaves out, and the windows before the onset).
    const double whole = start_two_taps(192000, 190080);
    ASSERT_FALSE(std::isnan(whole));
    // Heard as the onset below is told: three windows in a row at the whole response.
    ASSERT_TRUE(heard_whole(whole)) << "the convolver is never heard whole: " << headroom_ << "\n"
                                    << daemon_->stderr_text();
    ASSERT_TRUE(wait_recorded(played_, recorded_bytes(played_), 3 * 48000 / 2)) << daemon_->stderr_text();
    const std::vector<double> recording = recording_until_stop(played_);
    const std::vector<double> levels = window_levels(recording, 1000.0, 4800);

    // The apps play on their own until the engine taps them; from the engine's flat start
    // on (after its silent quarter second and its fade-in), nothing is far quieter than the
    // whole response while the chain warms; from the first of three windows in a row that
    // play the whole response on, every window plays it. The two windows before that one are left out:
    // the hand-off swaps a chain without the convolver's delay for one with it, so the
    // sine's phase jumps within them and one frequency's level there means nothing.
    // The start is told by its silence, a tenth of a second or more of it, found sample
    // by sample: how much of it the apps' own sound still covers depends on when the tap
    // takes them, so it need not fill a whole window. The windows from the one after its
    // fade-in (20 ms) on are read.
    std::size_t first = 0;
    for (std::size_t i = 0, run = 0; 2 * i < recording.size(); ++i) {
        run = std::abs(recording[2 * i]) < 1e-6 ? run + 1 : 0;
        if (run >= 4800) first = (i + 1 + 960 + 4799) / 4800;
    }
    auto whole_from = [&](std::size_t w) {
        for (std::size_t k = w; k < w + 3; ++k)
            if (k >= levels.size() || std::abs(levels[k] - whole) >= 0.2) return false;
        return true;
    };
    std::size_t onset = first;
    while (onset < levels.size() && !whole_from(onset)) ++onset;
    ASSERT_LT(onset + 10, levels.size()) << "the convolver is not heard for a second: " << headroom_;
    // A quiet window is told as what it sounds like: the first taps alone are 9.5 dB
    // below the whole response, anything far quieter is a gap in the sound; the daemon's
    // log says what the engine went through meanwhile (hand-offs, restarts, late cycles).
    std::string quiet;
    for (std::size_t w = first; w + 2 < onset; ++w) {
        if (levels[w] > whole - 6.0) continue;
        quiet += "window " + std::to_string(w) + " at " + std::to_string(levels[w] - whole) + " dB: " +
                 (levels[w] > whole - 13.0 ? "only the first taps play" : "a gap in the sound") + "\n";
    }
    EXPECT_TRUE(quiet.empty()) << "while the chain warms (windows " << first << " to " << onset
                               << ", the whole response at " << whole << " dB):\n"
                               << quiet << headroom_ << "\n"
                               << daemon_->stderr_text();
    for (std::size_t w = onset; w < levels.size(); ++w)
        EXPECT_NEAR(levels[w], whole, 0.5) << "window " << w << " of " << levels.size() << " (onset " << onset
                                           << "): not the whole response, " << headroom_;
}


// A busy machine may hold the engine up for longer than it takes to tell the speakers
// rested, while the output's own clock says they played on: korveld held for 300 ms
// while a response half a second long plays whole. The world catches up on the cycles
// it missed, so the sound goes on unbroken and so must the response: no window from
// its onset on is off it, neither where the hold fell nor half a second later, when
// what the chain heard then comes back through the far tap.
TEST_F(EffectSound, AResponseHeardWholePlaysOnWholeThroughAHeldEngine) {
    const double whole = start_two_taps(24480, 24000);
    ASSERT_FALSE(std::isnan(whole));
    const std::optional<std::size_t> onset = heard_whole(whole);
    ASSERT_TRUE(onset) << "the convolver is never heard whole: " << headroom_ << "\n" << daemon_->stderr_text();
    daemon_->signal(SIGSTOP);
    std::this_thread::sleep_for(300ms);
    daemon_->signal(SIGCONT);
    // The far tap's half second past the hold, the 100 ms the stop leaves out, and a window.
    ASSERT_TRUE(wait_recorded(played_, recorded_bytes(played_), 48000)) << daemon_->stderr_text();
    const std::vector<double> levels = window_levels(recording_until_stop(played_), 1000.0, 4800);
    ASSERT_LT(*onset + 10, levels.size());
    std::string off;
    for (std::size_t w = *onset; w < levels.size(); ++w)
        if (std::abs(levels[w] - whole) >= 0.5)
            off += "window " + std::to_string(w) + " at " + std::to_string(levels[w] - whole) + " dB\n";
    EXPECT_TRUE(off.empty()) << "from the onset (window " << *onset << ") to window " << levels.size() - 1
                             << ", off the whole response at " << whole << " dB:\n"
                             << off << headroom_ << "\n"
                             << daemon_->stderr_text();
}
}  // namespace
}  // namespace korvel::testing
