// A player heard through korvel where korvel's IO was made anew under it: after the audio
// server restarted (its PulseAudio server and session manager with it), and at each fresh
// start of korveld with the player already playing. Real players (paplay, mpv through
// PulseAudio) play a 3 kHz sine or eight tones from a file, and at the fresh starts the
// test's own stream plays the eight tones straight on PipeWire too; each tone's level is read
// from the speakers' monitor in its own bin and held to the file's own level (the
// equaliser off) or to the ten bands' (the cookbook's peaking filters, summed here).
// A second copy of the stream summed a few samples apart plays some tones at up to twice
// their amplitude and leaves others right; an old buffer mixed in, or a cycle missed or
// played twice, breaks the tones' own fit.
#include "tests/platform/pipewire/korveld_pipewire_fixture.h"
#include "tests/zov/korveld/ten_bands.h"

namespace korvel::testing {
namespace {

constexpr double kSineHz = 3000, kSineDbfs = -20, kEachToneDbfs = -30;
// How soon after its start korveld is heard playing a player that was already playing:
// the start, its connection and taps, the session manager's move of the player into a
// tap, and the five windows (0.5 s) that must hold the levels. 110 starts took 0.90 to
// 1.11 s, 60 of them beside a busy loop per core on a machine loaded to 47-113; three
// seconds leaves a loaded machine's scheduling its share and still tells a start that
// is heard late, or not at all, from one that is heard.
constexpr double kHeardWithin = 3.0;
const std::vector<double> kEightHz = {100, 250, 500, 1000, 1500, 3000, 6000, 10000};

// The level the ten bands give a tone of `dbfs` at `f_hz`, or the tone's own.
double heard_db(double f_hz, double dbfs, bool ten_bands) {
    if (!ten_bands) return dbfs;
    for (const TenBand& b : kTenBands) dbfs += testing::cookbook_peak_db(b.hz, b.db, kTenBandsQ, f_hz, kGraphRateHz);
    return dbfs;
}

// What a stretch of a recording of known tones holds: each tone's quietest and loudest
// 100 ms window (a whole number of periods of every tone, so that each reads in its own
// bin and the window's fit of them all is exact); the discontinuities, where the frames
// leave that fit by more than 1% of the loudest tone's amplitude, runs closer than a
// millisecond counted as one; and the stretches of 48 zero frames or more (a cycle a
// loaded graph or player dropped). Windows with frames the recorder missed are left out.
struct Heard {
    std::vector<double> quietest, loudest;
    std::vector<std::size_t> discontinuities;  // the first frame of each, from `first`
    double worst = 0;                          // the largest departure, of the amplitude
    std::size_t dropouts = 0, windows = 0;
};
Heard read_tones(const Recorder& r, std::size_t first, std::size_t end, const std::vector<double>& freqs) {
    Heard out;
    out.quietest.assign(freqs.size(), 200);
    out.loudest.assign(freqs.size(), -200);
    std::vector<std::pair<std::size_t, std::vector<std::complex<double>>>> fits;  // each window's first frame, its bins
    for (std::size_t w = first; w + kWindowFrames <= end; w += kWindowFrames) {
        if (r.position(w + kWindowFrames - 1) != r.position(w) + kWindowFrames - 1) continue;
        std::vector<std::complex<double>> bins(freqs.size());
        for (std::size_t k = 0; k < freqs.size(); ++k) {
            for (std::size_t i = 0; i < kWindowFrames; ++i)
                bins[k] += static_cast<double>(r.sample(w + i)) *
                           std::polar(1.0, -2 * std::numbers::pi * freqs[k] * static_cast<double>(i) / kGraphRateHz);
            bins[k] *= 2.0 / kWindowFrames;
            const double db = 20 * std::log10(std::max(1e-12, std::abs(bins[k])));
            out.quietest[k] = std::min(out.quietest[k], db);
            out.loudest[k] = std::max(out.loudest[k], db);
        }
        fits.emplace_back(w, bins);
    }
    out.windows = fits.size();
    double amplitude = 0;
    for (const auto& [w, bins] : fits)
        for (const auto& b : bins) amplitude = std::max(amplitude, std::abs(b));
    std::optional<std::size_t> last_bad;
    for (const auto& [w, bins] : fits) {
        for (std::size_t i = 0, zeros = 0; i < kWindowFrames; ++i) {
            const float x = r.sample(w + i);
            zeros = x == 0.0f ? zeros + 1 : 0;
            if (zeros == 48) ++out.dropouts;
            double fit = 0;
            for (std::size_t k = 0; k < freqs.size(); ++k)
                fit += std::real(bins[k] * std::polar(1.0, 2 * std::numbers::pi * freqs[k] * static_cast<double>(i) / kGraphRateHz));
            const double off = std::abs(static_cast<double>(x) - fit) / amplitude;
            out.worst = std::max(out.worst, off);
            if (off <= 0.01) continue;
            if (!last_bad || w + i - *last_bad > 48) out.discontinuities.push_back(w + i - first);
            last_bad = w + i;
        }
    }
    return out;
}

// What a player plays: the 3 kHz sine or the eight tones.
std::vector<Tone> tones_of(bool eight) {
    if (!eight) return {{kSineHz, kSineDbfs}};
    std::vector<Tone> out;
    for (double f : kEightHz) out.push_back({f, kEachToneDbfs});
    return out;
}

// How korveld is set up: the ten bands selected with the limiter off, or switched
// off; or a new user's (an empty data folder: the flat preset, the limiter on, the
// level-matched bypass on) switched off, so that korvel stays in the path.
enum class Playing { kTenBands, kOff, kNewUserOff };

class MadeAnewOnPipeWire : public KorveldOnPipeWire {
protected:
    void SetUp() override {
        KorveldOnPipeWire::SetUp();
        if (IsSkipped()) return;
        if (auto missing = PlayerProgram::missing()) GTEST_SKIP() << *missing;
    }
    // Starts korveld on a data folder of its own (`name`) set up as `playing` says.
    void start_korveld(const std::string& name, Playing playing) {
        const std::filesystem::path data = dir_.path() / name;
        std::filesystem::create_directories(data);
        if (playing != Playing::kNewUserOff) {
            json::Value store = ten_bands_store(false);
            store["enabled"] = playing == Playing::kTenBands;
            std::ofstream(data / "zov.json") << json::write(store);
        }
        daemon_ = DaemonProcess::start({"--port", "0", "--data", data.string()}, {{"KORVEL_AUDIO", "pipewire"}});
        ASSERT_TRUE(daemon_ && daemon_->wait_listening()) << (daemon_ ? daemon_->not_listening() : "");
        http_ = std::make_unique<HttpConnection>(daemon_->port());
        if (playing == Playing::kNewUserOff) post("/enabled", R"({"enabled":false})");
    }
    // korveld's count of renders ("cycles" of its engine figures); none without an answer.
    std::optional<std::uint64_t> renders() {
        auto reply = http_->exchange("GET", "/state");
        if (!reply || reply->status != 200) return std::nullopt;
        const json::Value a = json::parse(reply->body)["status"]["audio"];
        if (!a.is_object() || !a["cycles"].is_number()) return std::nullopt;
        return a["cycles"].get<std::uint64_t>();
    }
    // The server killed; back once its PulseAudio server answers and its session manager
    // (started again) names the speakers the default, and korveld said it saw it.
    void restart_server() {
        const int starts = pw.session_manager_starts();
        const std::size_t seen = server_restarts();
        ASSERT_TRUE(pw.restart_server());
        ASSERT_TRUE(comes_true([&] {
            return pw.session_manager_starts() > starts &&
                   pw.run("pw-metadata -n default 0 default.audio.sink 2>/dev/null").find(kSpeakers) != std::string::npos &&
                   pw.run("pactl info >/dev/null 2>&1 && echo up") == "up\n";
        })) << pw.run("tail -5 " + (pw.folder() / "pipewire-pulse.log").string());
        ASSERT_TRUE(comes_true([&] { return server_restarts() > seen; })) << daemon_->stderr_text();
    }

    // `seconds` of the recording from `from` on, read for `tones`, with korveld's renders
    // over its one-second reports meanwhile against the graph cycles recorded.
    struct Reading {
        Heard heard;
        double renders = 0, cycles = 0;
        std::uint32_t quantum = 0;
    };
    Reading read(const Recorder& recorder, std::size_t from, double seconds, const std::vector<Tone>& tones) {
        Reading out;
        const std::size_t want = static_cast<std::size_t>(seconds * kGraphRateHz);
        std::vector<std::pair<std::uint64_t, std::size_t>> seen;  // renders, frames recorded
        const bool whole = comes_true([&] {
            const std::optional<std::uint64_t> n = renders();
            if (n && (seen.empty() || *n != seen.back().first)) seen.emplace_back(*n, recorder.frames());
            return recorder.frames() >= from + want;
        });
        EXPECT_TRUE(whole) << recorder.frames() - from << " frames recorded of " << want;
        std::vector<double> freqs;
        for (const Tone& t : tones) freqs.push_back(t.freq_hz);
        out.heard = read_tones(recorder, from, std::min(recorder.frames(), from + want), freqs);
        out.quantum = recorder.quantum();
        if (seen.size() >= 3) {
            out.renders = static_cast<double>(seen.back().first - seen[1].first);
            out.cycles = static_cast<double>(seen.back().second - seen[1].second) / out.quantum;
        }
        return out;
    }
    // Each tone at its level in every window, within 0.05 dB; no discontinuity; one render
    // a graph cycle while korvel's engine plays (`engine`).
    static void expect_whole(const Reading& r, const std::vector<Tone>& tones, bool ten_bands, bool engine) {
        ASSERT_GT(r.heard.windows, 0u);
        std::string where;
        for (std::size_t i = 0; i < r.heard.discontinuities.size() && i < 8; ++i)
            where += " " + std::to_string(r.heard.discontinuities[i]);
        EXPECT_TRUE(r.heard.discontinuities.empty()) << r.heard.discontinuities.size() << " discontinuities in cycles of "
                                                     << r.quantum << ", at" << where << "; worst " << r.heard.worst
                                                     << " of the amplitude";
        for (std::size_t k = 0; k < tones.size(); ++k) {
            const double want = heard_db(tones[k].freq_hz, tones[k].dbfs, ten_bands);
            EXPECT_NEAR(r.heard.quietest[k], want, 0.05) << tones[k].freq_hz << " Hz";
            EXPECT_NEAR(r.heard.loudest[k], want, 0.05) << tones[k].freq_hz << " Hz";
            std::cout << tones[k].freq_hz << " Hz " << r.heard.quietest[k] - want << " to " << r.heard.loudest[k] - want
                      << " dB; ";
        }
        if (engine) {
            EXPECT_GT(r.cycles, 0) << "korveld's engine reported no renders";
            if (r.cycles > 0) {
                EXPECT_NEAR(r.renders / r.cycles, 1.0, 0.2) << r.renders << " renders in " << r.cycles << " cycles";
            }
        }
        std::cout << r.heard.discontinuities.size() << " discontinuities (worst " << r.heard.worst << "), cycles of "
                  << r.quantum << ", " << r.renders << " renders in " << r.cycles << " cycles" << std::endl;
    }
    // Every tone in each of the last `count` windows, all from `since` on, within 0.05 dB
    // of its level.
    static bool at_levels(const Recorder& r, const std::vector<Tone>& tones, bool ten_bands, std::size_t count,
                          std::size_t since = 0) {
        if (r.frames() < since + count * kWindowFrames) return false;
        for (std::size_t w = 1; w <= count; ++w)
            for (const Tone& t : tones)
                if (std::abs(tone_dbfs(r, r.frames() - w * kWindowFrames, t.freq_hz) - heard_db(t.freq_hz, t.dbfs, ten_bands)) >
                    0.05)
                    return false;
        return true;
    }
    // The first frame from `since` on at which the recording holds sound.
    static std::size_t sounds_from(const Recorder& r, std::size_t since) {
        while (since + 480 < r.frames()) {
            float peak = 0;
            for (std::size_t i = since; i < since + 480; ++i) peak = std::max(peak, std::abs(r.sample(i)));
            if (peak > 1e-3f) return since;
            since += 480;
        }
        return since;
    }
    // Reads `seconds` from `from` on; a reading that holds a stretch of silence (a cycle
    // the loaded graph or the player dropped, which is neither korvel's render nor its
    // copy) is read again from where it ended, three times at most.
    Reading read_whole(const Recorder& recorder, std::size_t from, double seconds, const std::vector<Tone>& tones) {
        Reading r = read(recorder, from, seconds, tones);
        for (int again = 0; again < 3 && r.heard.dropouts > 0; ++again) {
            std::cout << r.heard.dropouts << " stretches of silence: read again\n";
            r = read(recorder, recorder.frames(), seconds, tones);
        }
        return r;
    }

    static PlayerProgram play(const std::filesystem::path& file, bool mpv) {
        return mpv ? PlayerProgram::mpv(file, {}, "pulse") : PlayerProgram::paplay(file);
    }
};

// The audio server restarted three times under korveld, a new player started each time as
// a user presses play again (paplay and mpv both end with their server), as soon as the new
// PulseAudio server answers: the equaliser off, each tone at the file's own level (korvel
// out of the path, or, as a new user has it, in it with the level-matched bypass); the ten
// bands, each at theirs; and either with a level of the player's own. Read for three
// seconds once the player is heard settled at its levels through korveld's engine playing
// again, and once before any restart.
struct RestartRow {
    const char* name;
    Playing playing;
    bool eight_tones, mpv;
    // A level of the player's own (its app's row) set as it first plays, when not 0: korvel
    // keeps a tap for the app, and each new player of it is moved there from the global one.
    double app_db = 0;
};
class ServerRestartsOnPipeWire : public MadeAnewOnPipeWire, public ::testing::WithParamInterface<RestartRow> {};

TEST_P(ServerRestartsOnPipeWire, EachToneIsHeardOnceAtItsLevelAfterEachRestart) {
    const RestartRow& row = GetParam();
    const std::vector<Tone> tones = tones_of(row.eight_tones);
    const std::filesystem::path file = dir_.path() / "tones.wav";
    write_tones(file, tones, 20);
    const bool ten_bands = row.playing == Playing::kTenBands, engine = row.playing != Playing::kOff;
    start_korveld("data", row.playing);
    if (engine) {
        ASSERT_TRUE(runs_on(kSpeakers)) << daemon_->stderr_text();
    }
    for (int round = 0; round <= 3; ++round) {
        SCOPED_TRACE(round == 0 ? std::string("before any restart") : "after restart " + std::to_string(round));
        // The new player starts as soon as the server answers, while korveld makes its
        // IO anew.
        if (round > 0) {
            ASSERT_NO_FATAL_FAILURE(restart_server());
        }
        Recorder recorder(kSpeakers, 30);
        PlayerProgram player = play(file, row.mpv);
        ASSERT_TRUE(player.started());
        if (engine) {
            ASSERT_TRUE(runs_on(kSpeakers)) << daemon_->stderr_text();
        }
        // Read once korveld's engine plays again and the player is heard settled: where
        // korvel is in the path, its stream in a tap (the bypass keeps the file's level,
        // which the player straight on the speakers has too), and every tone at its level
        // in five windows in a row after its first sound. An app's row keeps its own level
        // in the app's own tap alone, so a new player of it is heard at that level only
        // once it has been moved there from the global tap.
        const std::size_t running = recorder.frames();
        const std::string node = row.mpv ? "mpv" : "paplay";
        std::vector<double> freqs;
        for (const Tone& t : tones) freqs.push_back(t.freq_hz);
        std::vector<Tone> heard = tones;
        for (Tone& t : heard) t.dbfs += round == 0 ? 0 : row.app_db;
        // Settled within two seconds of its first sound (the fixed second this replaced, and
        // a margin): a player that takes longer after a restart is heard wrong meanwhile.
        const auto settled = [&](std::size_t since) {
            std::size_t first = 0;
            const bool came = comes_true([&] {
                first = std::max(since, sounds_from(recorder, since));
                return at_levels(recorder, heard, ten_bands, 5, first) && (!engine || tapped(node));
            });
            const std::size_t took = recorder.frames() - first;
            EXPECT_LE(took, static_cast<std::size_t>(2 * kGraphRateHz))
                << "heard at its levels only " << static_cast<double>(took) / kGraphRateHz << " s after its first sound";
            return came;
        };
        ASSERT_TRUE(settled(running)) << "not heard at its levels\n"
                                      << window_levels(recorder, freqs, 10) << pw.run("pw-link -l")
                                      << daemon_->stderr_text();
        if (round == 0 && row.app_db != 0) {
            post("/apps/" + std::string(row.mpv ? "mpv" : "pacat"), "{\"db\": " + std::to_string(row.app_db) + "}");
            for (Tone& t : heard) t.dbfs += row.app_db;
            ASSERT_TRUE(settled(recorder.frames())) << "not heard at its app's level\n" << daemon_->stderr_text();
        }
        std::cout << (round == 0 ? "before any restart: " : "after restart " + std::to_string(round) + ": ") << "settled "
                  << static_cast<double>(recorder.frames() - running) / kGraphRateHz << " s of recording after korveld ran; ";
        const Reading r = read_whole(recorder, recorder.frames(), 3, heard);
        expect_whole(r, heard, ten_bands, engine);
        if (::testing::Test::HasFailure()) {
            std::cout << pw.run("pw-link -l") << daemon_->stderr_text();
            return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ServerRestartsOnPipeWire,
    ::testing::Values(RestartRow{"EqualiserOffSineByPaplay", Playing::kOff, false, false},
                      RestartRow{"NewUsersEqualiserOffSineByPaplay", Playing::kNewUserOff, false, false},
                      RestartRow{"NewUsersEqualiserOffEightTonesByPaplay", Playing::kNewUserOff, true, false},
                      RestartRow{"NewUsersEqualiserOffEightTonesByMpv", Playing::kNewUserOff, true, true},
                      RestartRow{"TenBandsSineByPaplay", Playing::kTenBands, false, false},
                      RestartRow{"TenBandsEightTonesByPaplay", Playing::kTenBands, true, false},
                      RestartRow{"TenBandsEightTonesByMpv", Playing::kTenBands, true, true},
                      RestartRow{"NewUsersEqualiserOffSineByPaplayAtItsOwnLevel", Playing::kNewUserOff, false, false, -6},
                      RestartRow{"TenBandsEightTonesByPaplayAtItsOwnLevel", Playing::kTenBands, true, false, -6},
                      RestartRow{"TenBandsEightTonesByMpvAtItsOwnLevel", Playing::kTenBands, true, true, -6}),
    [](const ::testing::TestParamInfo<RestartRow>& row) { return std::string(row.param.name); });

// korveld started afresh five times with a player already playing the eight tones (each
// player's starts in two cases, so that neither runs long), on the speakers untouched: the
// test's own stream, straight on PipeWire, and paplay and mpv through PulseAudio. Each
// start is heard at the ten bands' levels (every tone within 0.05 dB in five windows in
// a row) within kHeardWithin of korveld's start, then read for three seconds as after a
// restart. Between starts korveld is stopped and the player heard untouched again.
enum class PlayedBy { kOwnStream, kPaplay, kMpv };
struct FreshStartRow {
    const char* name;
    PlayedBy by;
    int first, last;  // the starts of this case, of the five
};
class FreshStartsHeardOnPipeWire : public MadeAnewOnPipeWire, public ::testing::WithParamInterface<FreshStartRow> {
protected:
    // The test's own stream needs no player program.
    void SetUp() override {
        KorveldOnPipeWire::SetUp();
        if (IsSkipped() || GetParam().by == PlayedBy::kOwnStream) return;
        if (auto missing = PlayerProgram::missing()) GTEST_SKIP() << *missing;
    }
};

TEST_P(FreshStartsHeardOnPipeWire, EachStartIsHeardAtTheTenBandsLevelsWithinSecondsAndWhole) {
    const std::vector<Tone> tones = tones_of(true);
    Recorder recorder(kSpeakers, 60);
    std::optional<Player> own;
    std::optional<PlayerProgram> program;
    if (GetParam().by == PlayedBy::kOwnStream) {
        own.emplace(tones);
    } else {
        const std::filesystem::path file = dir_.path() / "tones.wav";
        write_tones(file, tones, 120);
        program.emplace(play(file, GetParam().by == PlayedBy::kMpv));
        ASSERT_TRUE(program->started());
    }
    std::vector<double> freqs;
    for (const Tone& t : tones) freqs.push_back(t.freq_hz);
    for (int round = GetParam().first; round <= GetParam().last; ++round) {
        SCOPED_TRACE("start " + std::to_string(round));
        ASSERT_TRUE(comes_true([&] { return at_levels(recorder, tones, false, 5); })) << window_levels(recorder, freqs, 5);
        const std::size_t started = recorder.frames();
        ASSERT_NO_FATAL_FAILURE(start_korveld("data-" + std::to_string(round), Playing::kTenBands));
        const bool heard = comes_true([&] { return at_levels(recorder, tones, true, 5); }, 30s);
        const double after = static_cast<double>(recorder.frames() - started) / kGraphRateHz;
        ASSERT_TRUE(heard) << window_levels(recorder, freqs, 20) << pw.run("pw-link -l") << daemon_->stderr_text();
        std::cout << "start " << round << ": heard at the ten bands' levels " << after << " s of recording after the start; ";
        EXPECT_LT(after, kHeardWithin);
        const Reading r = read_whole(recorder, recorder.frames(), 3, tones);
        expect_whole(r, tones, true, true);
        ASSERT_TRUE(daemon_->stop());
        daemon_.reset();
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, FreshStartsHeardOnPipeWire,
                         ::testing::Values(FreshStartRow{"OwnStreamStarts1To3", PlayedBy::kOwnStream, 1, 3},
                                           FreshStartRow{"OwnStreamStarts4To5", PlayedBy::kOwnStream, 4, 5},
                                           FreshStartRow{"PaplayStarts1To3", PlayedBy::kPaplay, 1, 3},
                                           FreshStartRow{"PaplayStarts4To5", PlayedBy::kPaplay, 4, 5},
                                           FreshStartRow{"MpvStarts1To3", PlayedBy::kMpv, 1, 3},
                                           FreshStartRow{"MpvStarts4To5", PlayedBy::kMpv, 4, 5}),
                         [](const ::testing::TestParamInfo<FreshStartRow>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace korvel::testing
