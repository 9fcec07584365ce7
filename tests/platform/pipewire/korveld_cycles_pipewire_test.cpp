// korveld's IO cycles on a private PipeWire: each graph cycle rendered once and on time,
// whether the speakers were suspended by the session manager and woken again or new
// players keep joining the taps.
#include "tests/platform/pipewire/korveld_pipewire_fixture.h"

#include <numbers>

namespace korvel::testing {
namespace {

// What a recording of a steady sine of `freq_hz` holds over the frames [first, end):
// its discontinuities, found where the frames stop following the sine's own recurrence
// (x[n] = 2 cos w x[n-1] - x[n-2] holds for every amplitude and phase), each a run of
// frames off it by more than 1% of the amplitude, runs closer than a millisecond counted
// as one; the stretches of a millisecond or more the speakers played as silence; and
// the level of each 100 ms window. Frames the recorder missed (a gap in the graph positions) are stepped over.
struct Reading {
    std::vector<std::size_t> discontinuities;  // the first frame of each, from `first`
    double worst = 0;                          // the largest step, of the amplitude
    std::size_t dropouts = 0;
    double quietest_db = 200, loudest_db = -200;
};
Reading read_sine(const Recorder& r, std::size_t first, std::size_t end, double freq_hz) {
    Reading out;
    for (std::size_t w = first; w + kWindowFrames <= end; w += kWindowFrames) {
        // A window with frames the recorder missed is not one stretch of the sine.
        if (r.position(w + kWindowFrames - 1) != r.position(w) + kWindowFrames - 1) continue;
        const double db = tone_dbfs(r, w, freq_hz);
        out.quietest_db = std::min(out.quietest_db, db);
        out.loudest_db = std::max(out.loudest_db, db);
    }
    const double amplitude = std::pow(10.0, out.loudest_db / 20.0);
    const double twice_cos = 2 * std::cos(2 * std::numbers::pi * freq_hz / kGraphRateHz);
    std::optional<std::size_t> last_bad;
    std::size_t zeros = 0;
    for (std::size_t i = first + 2; i < end; ++i) {
        zeros = r.sample(i) == 0.0f ? zeros + 1 : 0;
        if (zeros == 48) ++out.dropouts;
        if (r.position(i) != r.position(i - 2) + 2) continue;
        const double step = std::abs(r.sample(i) - twice_cos * r.sample(i - 1) + r.sample(i - 2)) / amplitude;
        out.worst = std::max(out.worst, step);
        if (step <= 0.01) continue;
        if (!last_bad || i - *last_bad > 48) out.discontinuities.push_back(i - first);
        last_bad = i;
    }
    return out;
}

// The speakers suspended half a second after the last sound, as a desktop's session manager
// does within seconds.
class SleepingSpeakersOnPipeWire : public KorveldOnPipeWire {
protected:
    SleepingSpeakersOnPipeWire() : KorveldOnPipeWire("session.suspend-timeout-seconds = 0.5") {}

    void SetUp() override {
        KorveldOnPipeWire::SetUp();
        if (IsSkipped()) return;
        if (auto missing = PlayerProgram::missing()) GTEST_SKIP() << *missing;
    }
    bool speakers_suspended() {
        const auto states = node_states();
        return states.count(kSpeakers) && states.at(kSpeakers) == "suspended";
    }
    // korveld's engine figures ("audio" of GET /state's status); null without an answer.
    json::Value audio() {
        auto reply = http_->exchange("GET", "/state");
        if (!reply || reply->status != 200) return json::Value();
        return json::parse(reply->body)["status"]["audio"];
    }
};

// Ten times: the speakers suspended by the session manager, a 1 kHz sine started with
// paplay, which wakes them through korvel, recorded from their monitor for two
// seconds. Each recording is the sine through the bell and nothing else: no discontinuity
// (an old cycle mixed in, a cycle missed or played twice), every window at the level the
// cookbook's peaking filter gives it. The engine renders once per graph cycle, and its DSP
// time per cycle after the tenth wake is what it was after the first. A round in which the
// speakers played silence (a player or the graph late on a loaded machine: the engine is
// not called then, or handed less than a cycle) is played again, five times at most.
TEST_F(SleepingSpeakersOnPipeWire, EveryWakePlaysTheBellWholeOnceAtItsLevel) {
    start("bell");
    const double want_db = kToneDbfs + testing::cookbook_peak_db(kBellHz, kBellDb, kBellQ, kBellHz, kGraphRateHz);
    const std::filesystem::path sine = dir_.path() / "sine.wav";
    write_tone(sine, kBellHz, kToneDbfs, 8);
    std::vector<double> p99s;
    int again = 0;
    for (int round = 1; round <= 10; ++round) {
        SCOPED_TRACE("wake " + std::to_string(round));
        ASSERT_TRUE(comes_true([&] { return speakers_suspended(); })) << pw.run("pw-dump | grep -E '\"(node.name|state)\"'");
        PlayerProgram tone = PlayerProgram::paplay(sine);
        ASSERT_TRUE(tone.started());
        Recorder recorder(kSpeakers, 10);
        // Half a second for the bell and korvel's fade-in to settle, then two seconds
        // read; the engine's renders counted over whole seconds of its reports within them.
        std::size_t from = 0;
        ASSERT_TRUE(comes_true([&] {
            from = first_sound(recorder, 0) + static_cast<std::size_t>(kGraphRateHz / 2);
            return recorder.frames() >= from;
        })) << last_levels(recorder);
        std::vector<std::pair<std::uint64_t, std::size_t>> reports;  // renders, frames recorded
        std::vector<double> round_p99s;
        ASSERT_TRUE(comes_true([&] {
            const json::Value a = audio();
            if (a.is_object() && a["cycles"].is_number() &&
                (reports.empty() || a["cycles"].get<std::uint64_t>() != reports.back().first)) {
                reports.emplace_back(a["cycles"].get<std::uint64_t>(), recorder.frames());
                if (reports.size() > 1 && a["dsp_p99_ms"].is_number() && a["dsp_p99_ms"].get<double>() > 0)
                    round_p99s.push_back(a["dsp_p99_ms"].get<double>());
            }
            return recorder.frames() >= from + 2 * static_cast<std::size_t>(kGraphRateHz) && reports.size() >= 3;
        })) << reports.size() << " reports";
        const std::size_t end = std::min(recorder.frames(), from + 2 * static_cast<std::size_t>(kGraphRateHz));
        const Reading heard = read_sine(recorder, from, end, kBellHz);
        if (heard.dropouts > 0 && again < 5) {
            std::cout << "wake " << round << ": " << heard.dropouts << " stretches of silence; played again\n";
            ++again;
            --round;
            continue;
        }
        std::string where;
        for (std::size_t i = 0; i < heard.discontinuities.size() && i < 8; ++i)
            where += " " + std::to_string(heard.discontinuities[i]);
        EXPECT_TRUE(heard.discontinuities.empty())
            << heard.discontinuities.size() << " discontinuities in " << end - from << " frames of cycles of "
            << recorder.quantum() << ", at" << where << "; worst " << heard.worst << " of the amplitude";
        EXPECT_NEAR(heard.quietest_db, want_db, 0.05) << window_levels(recorder, {kBellHz}, 30);
        EXPECT_NEAR(heard.loudest_db, want_db, 0.05) << window_levels(recorder, {kBellHz}, 30);
        const double renders = static_cast<double>(reports.back().first - reports[1].first);
        const double cycles = static_cast<double>(reports.back().second - reports[1].second) / recorder.quantum();
        EXPECT_NEAR(renders / cycles, 1.0, 0.2) << renders << " renders in " << cycles << " graph cycles";
        ASSERT_FALSE(round_p99s.empty());
        p99s.push_back(*std::min_element(round_p99s.begin(), round_p99s.end()));
        std::cout << "wake " << round << ": " << heard.quietest_db << " to " << heard.loudest_db << " dBFS (the cookbook "
                  << want_db << "), " << heard.discontinuities.size() << " discontinuities, " << renders << " renders in "
                  << cycles << " cycles, DSP p99 " << p99s.back() << " ms" << std::endl;
    }
    // korveld reads its p99 off buckets a factor of about 1.41 apart (0.127, 0.180, 0.255 ms):
    // a time per cycle that sits at a bucket's edge reads one bucket up or down from one
    // second to the next, so the bound is 1.3 times or the next bucket, whichever is
    // higher. A second render per cycle doubles it or more; the renders counted above are
    // the exact check.
    // A wake is no late cycle: the gap across the suspension was the output's own.
    std::istringstream log(daemon_->stderr_text());
    const std::regex late_gap("late cycles? \\(longest gap ([0-9.]+) ms\\)");
    for (std::string line; std::getline(log, line);) {
        std::smatch m;
        if (line.find("korvel audio: glitch") != std::string::npos && std::regex_search(line, m, late_gap)) {
            EXPECT_LT(std::stod(m[1]), 400.0) << line;
        }
    }
    const double first_us = p99s.front() * 1000, next_bucket = std::pow(std::sqrt(2.0), std::round(2 * std::log2(first_us + 1)) + 1) - 1;
    EXPECT_LE(p99s.back(), std::max(1.3 * p99s.front(), next_bucket / 1000 + 1e-9))
        << "DSP p99 " << p99s.front() << " ms after the first wake, " << p99s.back() << " ms after the tenth";
}

// Thirty players started one after another, 0.3 s apart, alternately PulseAudio's and
// PipeWire's own, each kept playing: korvel takes each into its taps without making a
// cycle late. A late cycle is one korvel's procedure was called for later than the
// output's own cycle came: a cycle the graph itself skipped (a loaded machine), which the
// engine logs as an IO restart, is none. So no glitch line may tell a late cycle.
TEST_F(SleepingSpeakersOnPipeWire, ThirtyPlayersJoiningOneAfterAnotherAreTakenInWithoutALateCycle) {
    start("bell");
    const std::filesystem::path tone = dir_.path() / "tone.wav";
    write_tone(tone, kBellHz, -40, 15);
    Recorder recorder(kSpeakers, 30);
    std::vector<PlayerProgram> players;
    for (int i = 0; i < 30; ++i) {
        players.push_back(i % 2 ? PlayerProgram::paplay(tone) : PlayerProgram::pw_play(tone));
        ASSERT_TRUE(players.back().started());
        const std::size_t at = recorder.frames();
        ASSERT_TRUE(comes_true([&] { return recorder.frames() >= at + static_cast<std::size_t>(0.3 * kGraphRateHz); }));
    }
    // Two of the engine's one-second reports after the last start.
    const std::size_t at = recorder.frames();
    ASSERT_TRUE(comes_true([&] { return recorder.frames() >= at + 2 * static_cast<std::size_t>(kGraphRateHz); }));
    const std::regex late("(\\d+) late cycles?"), restarts("(\\d+) IO restart");
    std::istringstream log(daemon_->stderr_text());
    int skipped = 0;
    for (std::string line; std::getline(log, line);) {
        if (line.find("korvel audio: glitch") == std::string::npos) continue;
        std::smatch l, r;
        EXPECT_FALSE(std::regex_search(line, l, late)) << line;
        skipped += std::regex_search(line, r, restarts) ? std::stoi(r[1]) : 0;
    }
    std::cout << skipped << " cycles the graph skipped while the players joined\n";
}

}  // namespace
}  // namespace korvel::testing
