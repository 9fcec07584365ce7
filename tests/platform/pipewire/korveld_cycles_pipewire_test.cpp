// korveld's IO cycles on a private PipeWire: each graph cycle rendered once and on time,
// whether the speakers were suspended by the session manager and woken again or new
// players keep joining the taps.
#include "tests/platform/pipewire/graph_log.h"
#include "tests/platform/pipewire/korveld_pipewire_fixture.h"

#include <sndfile.h>
#include <unistd.h>

#include <chrono>
#include <complex>
#include <cstdlib>
#include <numbers>
#include <optional>

namespace korvel::testing {
namespace {

// What a recording of a steady sine of `freq_hz` holds over the frames [first, end):
// its discontinuities, found where the frames stop following the sine's own recurrence
// (x[n] = 2 cos w x[n-1] - x[n-2] holds for every amplitude and phase), each a run of
// frames off it by more than 1% of the amplitude, runs closer than a millisecond counted
// as one; the stretches of a millisecond or more the speakers played as silence; and
// the level of each 100 ms window. Frames the recorder missed (a gap in the graph positions) are stepped over.
// `past_dropouts`: a stretch of silence (a cycle the loaded graph or a player dropped) is
// read past: the discontinuities at its edges, and a fade's worth after it, are counted
// apart, and the windows holding it are left out of the levels.
struct Reading {
    std::vector<std::size_t> discontinuities;  // the first frame of each, from `first`
    double worst = 0;                          // the largest step, of the amplitude
    std::size_t dropouts = 0;
    std::size_t at_dropouts = 0;  // discontinuities at their edges, when read past
    double quietest_db = 200, loudest_db = -200;
};
Reading read_sine(const Recorder& r, std::size_t first, std::size_t end, double freq_hz, bool past_dropouts = false) {
    Reading out;
    // The silent stretches, [from, to).
    std::vector<std::pair<std::size_t, std::size_t>> silent;
    for (std::size_t i = first, zeros = 0; i < end; ++i) {
        zeros = r.sample(i) == 0.0f ? zeros + 1 : 0;
        if (zeros == 48) silent.emplace_back(i + 1 - zeros, i + 1);
        if (zeros > 48) silent.back().second = i + 1;
    }
    out.dropouts = silent.size();
    constexpr std::size_t kEdge = 48, kAfter = 256;
    const auto near_silence = [&](std::size_t from, std::size_t to) {
        return past_dropouts && std::any_of(silent.begin(), silent.end(), [&](const auto& z) {
                   return from < z.second + kAfter && z.first < to + kEdge;
               });
    };
    for (std::size_t w = first; w + kWindowFrames <= end; w += kWindowFrames) {
        // A window with frames the recorder missed is not one stretch of the sine.
        if (r.position(w + kWindowFrames - 1) != r.position(w) + kWindowFrames - 1) continue;
        if (near_silence(w, w + kWindowFrames)) continue;
        const double db = tone_dbfs(r, w, freq_hz);
        out.quietest_db = std::min(out.quietest_db, db);
        out.loudest_db = std::max(out.loudest_db, db);
    }
    const double amplitude = std::pow(10.0, out.loudest_db / 20.0);
    const double twice_cos = 2 * std::cos(2 * std::numbers::pi * freq_hz / kGraphRateHz);
    std::optional<std::size_t> last_bad;
    for (std::size_t i = first + 2; i < end; ++i) {
        if (r.position(i) != r.position(i - 2) + 2) continue;
        const double step = std::abs(r.sample(i) - twice_cos * r.sample(i - 1) + r.sample(i - 2)) / amplitude;
        if (step > 0.01 && near_silence(i, i + 1)) {
            if (!last_bad || i - *last_bad > 48) ++out.at_dropouts;
            last_bad = i;
            continue;
        }
        out.worst = std::max(out.worst, step);
        if (step <= 0.01) continue;
        if (!last_bad || i - *last_bad > 48) out.discontinuities.push_back(i - first);
        last_bad = i;
    }
    return out;
}

// The speakers suspended a fifth of a second after the last sound, as a desktop's session
// manager does within seconds.
class SleepingSpeakersOnPipeWire : public KorveldOnPipeWire {
protected:
    SleepingSpeakersOnPipeWire() : KorveldOnPipeWire("session.suspend-timeout-seconds = 0.2") {}

    // The one-second reports a timed wake's DSP time is read over: a lasting cost shows in
    // every one of them, a cycle the machine slowed in few.
    static constexpr int kTimedReports = 4;

    void SetUp() override {
        KorveldOnPipeWire::SetUp();
        if (IsSkipped()) return;
        if (auto missing = PlayerProgram::missing()) GTEST_SKIP() << *missing;
    }
    bool speakers_suspended() {
        const auto states = node_states();
        return states.count(kSpeakers) && states.at(kSpeakers) == "suspended";
    }
    // The nodes the playback stream named `stream` is linked into now, by name, its lane
    // beside korvel's taps aside.
    std::multiset<std::string> linked_into(const std::string& stream) {
        const nlohmann::json dump = graph();
        std::map<std::int64_t, std::string> names;
        std::set<std::int64_t> ids;
        for (const auto& o : dump) {
            if (o.value("type", "").find("Interface:Node") == std::string::npos) continue;
            const auto& props = o["info"]["props"];
            names[o.value("id", -1)] = props.value("node.name", "");
            if (props.value("node.name", "") == stream && props.value("media.class", "") == "Stream/Output/Audio")
                ids.insert(o.value("id", -1));
        }
        std::multiset<std::string> out;
        for (const auto& o : dump)
            if (o.value("type", "").find("Interface:Link") != std::string::npos &&
                ids.count(o["info"].value("output-node-id", -1)))
                out.insert(names[o["info"].value("input-node-id", -1)]);
        out.erase("korvel.io.lanes");
        return out;
    }
    // Why the speakers' monitor gave a recorder nothing since korveld had seen the server
    // come back `restarts` times: the server went down under it (the recorder and the
    // player with it), or the graph's nodes as they stand (none from a hung server).
    std::string why_nothing_recorded(std::size_t restarts) {
        if (comes_true([&] { return server_restarts() > restarts; }, std::chrono::seconds(1)))
            return "the audio server went down under the wake: korveld saw it come back";
        // A server whose data thread hangs answers no dump: it is not waited for.
        const std::string graph = pw.run("timeout 5 pw-dump | grep -E '\"(node.name|state)\"'");
        return graph.empty() ? "the audio server answered no dump within 5 s: it hangs" : "the graph: " + graph;
    }
    // With KORVEL_KEEP_FAILED_RUNS naming a folder, a failing case leaves there the
    // recordings it made and korveld's log: what a failure on a loaded machine is read
    // from afterwards.
    void TearDown() override {
        const char* to = std::getenv("KORVEL_KEEP_FAILED_RUNS");
        if (!to || !*to || !HasFailure() || !daemon_) return;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const auto dir = std::filesystem::path(to) / (std::string(info->name()) + "-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        std::error_code ignored;
        for (const auto& f : std::filesystem::directory_iterator(dir_.path(), ignored))
            if (f.path().extension() == ".wav" && f.path().filename() != "sine.wav")
                std::filesystem::copy_file(f.path(), dir / f.path().filename(),
                                           std::filesystem::copy_options::overwrite_existing, ignored);
        std::ofstream(dir / "korveld.log") << daemon_->stderr_text();
        std::cout << "kept the failing run in " << dir.string() << "\n";
    }
    // The rate of the format the node named `name` negotiated, 0 while it holds none.
    int format_rate(const std::string& name) {
        for (const auto& o : graph()) {
            if (o.value("type", "").find("Interface:Node") == std::string::npos ||
                o["info"]["props"].value("node.name", "") != name)
                continue;
            for (const auto& f : o["info"]["params"].value("Format", nlohmann::json::array()))
                if (f.is_object() && f.contains("rate") && f["rate"].is_number_integer()) return f["rate"].get<int>();
        }
        return 0;
    }
    // korveld's engine figures ("audio" of GET /state's status); null without an answer.
    json::Value audio() {
        auto reply = http_->exchange("GET", "/state");
        if (!reply || reply->status != 200) return json::Value();
        return json::parse(reply->body)["status"]["audio"];
    }

    // One wake and what it sounded like.
    struct Wake {
        Reading heard;
        double want_db = 0;
        std::uint32_t quantum = 0;
        std::size_t frames = 0;       // read
        double renders = 0, cycles = 0;  // over the engine's reports, when asked for
        std::vector<double> p99s_ms;     // the DSP p99 of each of them, when asked for
        // korveld's own late cycles and IO restarts, as its one-second reports counted them
        // while the wake was read: told beside a replayed round, so that a stretch of silence
        // korveld neither rendered late nor restarted over reads as the player's or the graph's.
        std::uint64_t late = 0, restarts = 0;
    };
    // korveld's count `key` of its engine figures now; 0 without an answer.
    std::uint64_t counted(const char* key) {
        const json::Value a = audio();
        return a.is_object() && a[key].is_number() ? a[key].get<std::uint64_t>() : 0;
    }
    // Holds korveld for `hold_ms` of the recording, as a computer too busy to run it does.
    void hold(const Recorder& recorder, int hold_ms) {
        const std::size_t at = recorder.frames();
        daemon_->signal(SIGSTOP);
        const bool held = comes_true([&] { return recorder.frames() >= at + static_cast<std::size_t>(hold_ms * kGraphRateHz / 1000); });
        daemon_->signal(SIGCONT);
        ASSERT_TRUE(held);
    }
    // A wake that is not read: once the session manager has suspended the speakers, paplay
    // plays `sine` through korvel until the speakers play it (then korveld is held
    // `hold_ms`, when given), and stops.
    void woken(const std::filesystem::path& sine, int hold_ms) {
        ASSERT_TRUE(comes_true([&] { return speakers_suspended(); })) << pw.run("pw-dump | grep -E '\"(node.name|state)\"'");
        PlayerProgram tone = PlayerProgram::paplay(sine);
        ASSERT_TRUE(tone.started());
        Recorder recorder(kSpeakers, 10);
        ASSERT_TRUE(comes_true([&] { return first_sound(recorder, 0) + kWindowFrames < recorder.frames(); }))
            << last_levels(recorder);
        if (hold_ms > 0) {
            ASSERT_NO_FATAL_FAILURE(hold(recorder, hold_ms));
        }
    }
    // Waits for the session manager to suspend the speakers, then wakes them with paplay
    // playing `sine` through korvel, recorded from their monitor. Half a second after the
    // sound starts (or `onset_s` past its very first frame, when given; and after a hold,
    // when `hold_ms` holds korveld that long once it plays, as a computer too busy to run
    // it does), `seconds` of the recording are read; `reports`: also the engine's renders
    // and DSP time over its one-second reports then, past the one under way when the
    // reading began, `kTimedReports` of them at least.
    void wake(const std::filesystem::path& sine, Wake& w, double seconds, bool reports, int hold_ms = 0,
              bool past_dropouts = false, std::optional<double> onset_s = std::nullopt) {
        w.want_db = kToneDbfs + testing::cookbook_peak_db(kBellHz, kBellDb, kBellQ, kBellHz, kGraphRateHz);
        ASSERT_TRUE(comes_true([&] { return speakers_suspended(); })) << pw.run("pw-dump | grep -E '\"(node.name|state)\"'");
        PlayerProgram tone = PlayerProgram::paplay(sine);
        ASSERT_TRUE(tone.started());
        Recorder recorder(kSpeakers, 10);
        const std::size_t half = static_cast<std::size_t>(kGraphRateHz / 2);
        std::size_t from = 0;
        ASSERT_TRUE(comes_true([&] {
            from = first_sound(recorder, 0) + half;
            return recorder.frames() >= from;
        })) << last_levels(recorder);
        if (onset_s) {
            // The first frame louder than a hundredth of the sine's amplitude.
            const float floor = static_cast<float>(0.01 * std::pow(10.0, w.want_db / 20.0));
            std::size_t onset = 0;
            while (onset < from && std::abs(recorder.sample(onset)) < floor) ++onset;
            from = onset + static_cast<std::size_t>(*onset_s * kGraphRateHz);
        }
        if (hold_ms > 0) {
            ASSERT_NO_FATAL_FAILURE(hold(recorder, hold_ms));
            const std::size_t after = recorder.frames();
            ASSERT_TRUE(comes_true([&] { return recorder.frames() >= after + half; }));
            from = recorder.frames();
        }
        const std::uint64_t late_before = counted("late"), restarts_before = counted("restarts");
        const std::size_t want = static_cast<std::size_t>(seconds * kGraphRateHz);
        std::vector<std::pair<std::uint64_t, std::size_t>> seen;  // renders, frames recorded
        std::vector<double> p99s;
        ASSERT_TRUE(comes_true([&] {
            const json::Value a = reports ? audio() : json::Value();
            if (a.is_object() && a["cycles"].is_number() &&
                (seen.empty() || a["cycles"].get<std::uint64_t>() != seen.back().first)) {
                seen.emplace_back(a["cycles"].get<std::uint64_t>(), recorder.frames());
                if (seen.size() > 1 && a["dsp_p99_ms"].is_number() && a["dsp_p99_ms"].get<double>() > 0)
                    p99s.push_back(a["dsp_p99_ms"].get<double>());
            }
            return recorder.frames() >= from + want && (!reports || seen.size() > static_cast<std::size_t>(kTimedReports));
        })) << seen.size() << " reports";
        w.late = counted("late") - late_before;
        w.restarts = counted("restarts") - restarts_before;
        const std::size_t end = std::min(recorder.frames(), from + want);
        w.heard = read_sine(recorder, from, end, kBellHz, past_dropouts);
        w.quantum = recorder.quantum();
        w.frames = end - from;
        if (!reports) return;
        w.renders = static_cast<double>(seen.back().first - seen[1].first);
        w.cycles = static_cast<double>(seen.back().second - seen[1].second) / recorder.quantum();
        ASSERT_FALSE(p99s.empty());
        w.p99s_ms = p99s;
    }
    // The wake's sound: the sine through the bell and nothing else, no discontinuity (an
    // old cycle mixed in, a cycle missed or played twice), every window at the level the
    // cookbook's peaking filter gives it, and, when counted, one render a graph cycle.
    static void expect_whole(const Wake& w) {
        std::string where;
        for (std::size_t i = 0; i < w.heard.discontinuities.size() && i < 8; ++i)
            where += " " + std::to_string(w.heard.discontinuities[i]);
        EXPECT_TRUE(w.heard.discontinuities.empty())
            << w.heard.discontinuities.size() << " discontinuities in " << w.frames << " frames of cycles of " << w.quantum
            << ", at" << where << "; worst " << w.heard.worst << " of the amplitude";
        EXPECT_NEAR(w.heard.quietest_db, w.want_db, 0.05);
        EXPECT_NEAR(w.heard.loudest_db, w.want_db, 0.05);
        if (w.cycles > 0) {
            EXPECT_NEAR(w.renders / w.cycles, 1.0, 0.2) << w.renders << " renders in " << w.cycles << " graph cycles";
        }
        std::cout << w.heard.quietest_db << " to " << w.heard.loudest_db << " dBFS (the cookbook " << w.want_db << "), "
                  << w.heard.discontinuities.size() << " discontinuities, cycles of " << w.quantum;
        if (w.heard.dropouts > 0)
            std::cout << ", " << w.heard.dropouts << " stretches of silence read past (" << w.heard.at_dropouts
                      << " discontinuities at them)";
        if (w.cycles > 0) {
            std::cout << ", " << w.renders << " renders in " << w.cycles << " cycles, DSP p99";
            for (double p99 : w.p99s_ms) std::cout << " " << p99;
            std::cout << " ms";
        }
        std::cout << std::endl;
    }
    // korveld's wakes `first` to `last` (of its life: those before `first` are only
    // woken), each read for a second, and for `kTimedReports` at `first` and `last`, which
    // are timed and their renders counted; each read wake is expected whole. `before(round)` runs
    // ahead of each wake, and `holds` holds korveld in those it names (round: ms). A wake
    // in which the speakers played silence (a player or the graph late on a loaded
    // machine: the engine is not called then, or handed less than a cycle) is played
    // again, five times at most, and then, with `past_dropouts`, read past that silence.
    // `from_onset`: each wake is read from its first sound on (past its first millisecond,
    // the sound's own onset), korveld's first wake past its first tenth of a second (the
    // engine's first sound since it started opens over 20 ms).
    // The wakes read, in order.
    struct Rounds {
        int first = 1, last = 10;
        std::map<int, int> holds;
        std::function<void(int)> before = [](int) {};
        bool past_dropouts = false;
        bool from_onset = false;
    };
    std::vector<Wake> wakes(const std::filesystem::path& sine, const Rounds& rounds) {
        std::vector<Wake> read;
        int again = 0;
        for (int round = 1; round <= rounds.last; ++round) {
            SCOPED_TRACE("wake " + std::to_string(round));
            rounds.before(round);
            if (::testing::Test::HasFatalFailure()) return read;
            const auto hold = rounds.holds.find(round);
            const int hold_ms = hold == rounds.holds.end() ? 0 : hold->second;
            if (round < rounds.first) {
                woken(sine, hold_ms);
                if (::testing::Test::HasFatalFailure()) return read;
                continue;
            }
            const bool timed = round == rounds.first || round == rounds.last;
            Wake w;
            const std::optional<double> onset_s =
                rounds.from_onset ? std::optional<double>(round == 1 ? 0.1 : 0.001) : std::nullopt;
            wake(sine, w, timed ? kTimedReports : 1, timed, hold_ms, rounds.past_dropouts, onset_s);
            if (::testing::Test::HasFatalFailure()) return read;
            if (w.heard.dropouts > 0 && again < 5) {
                std::cout << "wake " << round << ": " << w.heard.dropouts << " stretches of silence (korveld counted "
                          << w.late << " late cycles and " << w.restarts << " IO restarts meanwhile); played again\n";
                ++again;
                --round;
                continue;
            }
            std::cout << "wake " << round << (hold_ms > 0 ? " after a hold of " + std::to_string(hold_ms) + " ms" : "") << ": ";
            expect_whole(w);
            read.push_back(w);
        }
        return read;
    }
    // What the bound guards: a korveld left doing more work in every cycle after a wake (an
    // old buffer mixed in, the chain rendered twice), until it is restarted. That cost shows
    // in every one of the last wake's reports, so the lowest of them is held to what the
    // first wake's reports read in their middle (the lower middle one). A report of
    // 2,048-frame cycles holds about 23 of them, so its p99 is its costliest cycle. The data
    // thread runs first-in first-out, so no busy loop takes its core in a render, and its
    // time on a core is the cycle's duration to a few microseconds. Even so, on a loaded
    // machine a second's costliest cycle runs 1 to 2.5 times the others (another program's
    // cache traffic, an interrupt on its core), for seconds at a time: neither one report
    // nor the lowest of a few reads the engine's own cost.
    // korveld reads its p99 off buckets a factor of about 1.41 apart (0.127, 0.180, 0.255 ms),
    // each told in whole microseconds (0.063 then 0.090 ms): a time per cycle that sits at
    // a bucket's edge reads one bucket up or down from one second to the next, so the bound
    // is 1.3 times or the next bucket, whichever is higher. That lets through a cost grown
    // up to twice: the chain rendered a second time within each cycle grows the cycle's
    // middle duration 1.1 to 1.9 times, and mostly passes. The renders counted catch a
    // second call of the engine, and the sound checks above catch a second render that
    // is heard.
    static void expect_same_dsp_time(const Wake& first, const Wake& last) {
        std::vector<double> reports = first.p99s_ms;
        const auto middle = reports.begin() + static_cast<std::ptrdiff_t>((reports.size() - 1) / 2);
        std::nth_element(reports.begin(), middle, reports.end());
        const double first_ms = *middle;
        const double last_ms = *std::min_element(last.p99s_ms.begin(), last.p99s_ms.end());
        const double first_us = first_ms * 1000;
        const double next_bucket = std::round(std::pow(std::sqrt(2.0), std::round(2 * std::log2(first_us + 1)) + 1) - 1);
        EXPECT_LE(last_ms, std::max(1.3 * first_ms, next_bucket / 1000 + 1e-9))
            << "DSP p99 " << first_ms << " ms after the first wake read (the middle of its reports), " << last_ms
            << " ms after the last (the lowest of its)";
    }
    // A wake is no late cycle: the gap across the suspension was the output's own.
    void expect_no_late_wake() {
        std::istringstream log(daemon_->stderr_text());
        const std::regex late_gap("late cycles? \\(longest gap ([0-9.]+) ms\\)");
        for (std::string line; std::getline(log, line);) {
            std::smatch m;
            if (line.find("korvel audio: glitch") != std::string::npos && std::regex_search(line, m, late_gap)) {
                EXPECT_LT(std::stod(m[1]), 400.0) << line;
            }
        }
    }
};

// Ten times: the speakers suspended by the session manager, a 1 kHz sine started with
// paplay, which wakes them through korvel, recorded from their monitor for a second (two
// at the first wake read and the last, which are timed and their renders counted). Each
// recording is the sine through the bell, whole from its first millisecond: nothing of
// the sound before the speakers slept (the end of it the engine still held, its delay and
// its bands' ringing) is heard at the head of the next. And the engine's DSP time per
// cycle after the last wake is what it was after the first, with one render a cycle at
// both. The ten are read as two cases on servers of their own, side by side: wakes 1 to 5,
// and wakes 6 to 10 of a korveld woken five times before them.
class TenWakesOfSleepingSpeakersOnPipeWire : public SleepingSpeakersOnPipeWire, public ::testing::WithParamInterface<int> {
protected:
    // The wakes 1 to 5 (0) or 6 to 10 (1).
    Rounds half() const {
        Rounds rounds;
        rounds.first = GetParam() == 0 ? 1 : 6;
        rounds.last = rounds.first + 4;
        return rounds;
    }
};

TEST_P(TenWakesOfSleepingSpeakersOnPipeWire, EachWakePlaysTheBellWholeOnceAtItsLevel) {
    start("bell");
    const std::filesystem::path sine = dir_.path() / "sine.wav";
    write_tone(sine, kBellHz, kToneDbfs, 8);
    Rounds rounds = half();
    rounds.from_onset = true;
    const std::vector<Wake> read = wakes(sine, rounds);
    ASSERT_EQ(read.size(), 5u);
    expect_no_late_wake();
    expect_same_dsp_time(read.front(), read.back());
}

// Ten wakes as above, at the graph's longest quantum (2,048 frames, forced as a player
// asking for that latency does), with what restarts korvel's IO on the way: korveld held
// for 50, 150 and 300 ms while it plays in the third, fifth and eighth wake (the graph
// runs on without it, and its sample time jumps), and the audio server restarted between
// the fifth wake and the sixth. Each wake after them still plays the bell whole, once, at
// its level: nothing of a cycle before a restart is mixed into one after. As above, read
// as wakes 1 to 5 and wakes 6 to 10 of a korveld woken (and held) five times before them,
// each case timing its first wake read and its last.
TEST_P(TenWakesOfSleepingSpeakersOnPipeWire, AfterHeldCyclesAndAServerRestartEachWakePlaysTheBellWhole) {
    pw.run("pw-metadata -n settings 0 clock.force-quantum 2048 >/dev/null");
    start("bell");
    const std::filesystem::path sine = dir_.path() / "sine.wav";
    write_tone(sine, kBellHz, kToneDbfs, 8);
    Rounds rounds = half();
    rounds.holds = {{3, 50}, {5, 150}, {8, 300}};
    rounds.past_dropouts = true;
    rounds.before = [&](int round) {
        if (round != 6) return;
        ASSERT_TRUE(pw.restart_server());
        ASSERT_TRUE(comes_true([&] {
            return pw.run("pw-metadata -n default 0 default.audio.sink 2>/dev/null").find(kSpeakers) != std::string::npos;
        }));
        pw.run("pw-metadata -n settings 0 clock.force-quantum 2048 >/dev/null");
        ASSERT_TRUE(comes_true([&] { return daemon_->stderr_text().find("the audio server restarted") != std::string::npos; }));
        ASSERT_TRUE(runs_on(kSpeakers)) << daemon_->stderr_text();
    };
    const std::vector<Wake> read = wakes(sine, rounds);
    ASSERT_EQ(read.size(), 5u);
    for (const Wake& w : read) EXPECT_EQ(w.quantum, 2048u);
    expect_same_dsp_time(read.front(), read.back());
}

INSTANTIATE_TEST_SUITE_P(Halves, TenWakesOfSleepingSpeakersOnPipeWire, ::testing::Range(0, 2),
                         [](const ::testing::TestParamInfo<int>& half) { return half.param == 0 ? "Wakes1To5" : "Wakes6To10"; });

// A recording pw-record made: its first channel, and where it is silent (runs of 48 zero
// frames or more, a cycle a loaded graph dropped, with a margin either side).
struct Recorded {
    std::vector<double> x;
    double rate = 0;
    std::size_t first = 0;  // its first sound
    std::vector<bool> near_silence;
    std::size_t dropouts = 0;
    std::vector<std::pair<std::size_t, std::size_t>> silences;  // [from, to), from the first sound on
};
Recorded load_recording(const std::filesystem::path& file) {
    Recorded out;
    SF_INFO info{};
    SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
    if (!f) return out;
    std::vector<float> frames(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    sf_readf_float(f, frames.data(), info.frames);
    sf_close(f);
    out.rate = info.samplerate;
    for (std::size_t i = 0; i < frames.size(); i += static_cast<std::size_t>(info.channels)) out.x.push_back(frames[i]);
    const std::vector<double>& x = out.x;
    while (out.first < x.size() && std::abs(x[out.first]) < 1e-3) ++out.first;
    out.near_silence.assign(x.size(), false);
    for (std::size_t i = out.first, zeros = 0; i < x.size(); ++i) {
        zeros = x[i] == 0.0 ? zeros + 1 : 0;
        if (zeros < 48) continue;
        if (zeros == 48) {
            ++out.dropouts;
            out.silences.emplace_back(i + 1 - zeros, i + 1);
        }
        out.silences.back().second = i + 1;
        for (std::size_t j = i > 96 + zeros ? i - 96 - zeros : 0; j < std::min(x.size(), i + 256); ++j) out.near_silence[j] = true;
    }
    return out;
}

// The level of `freq_hz` over the frames [from, from + n) of a recording, in dBFS.
double recorded_dbfs(const Recorded& r, std::size_t from, std::size_t n, double freq_hz) {
    std::complex<double> sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        sum += r.x[from + i] * std::polar(1.0, -2 * std::numbers::pi * freq_hz * static_cast<double>(i) / r.rate);
    return 20 * std::log10(std::max(1e-12, 2 * std::abs(sum) / static_cast<double>(n)));
}

// Whether a window of a recording holds a step off the sine's own recurrence of more than
// 1% of `amplitude`.
bool holds_step(const Recorded& r, std::size_t from, std::size_t n, double freq_hz, double amplitude) {
    const double twice_cos = 2 * std::cos(2 * std::numbers::pi * freq_hz / r.rate);
    for (std::size_t i = std::max<std::size_t>(from, 2); i < from + n; ++i)
        if (std::abs(r.x[i] - twice_cos * r.x[i - 1] + r.x[i - 2]) > 0.01 * amplitude) return true;
    return false;
}

// The stretches of silence in a recording that the sound went quiet into: the last 2 ms
// before them peak below half of `amplitude` (a cycle a loaded graph dropped cuts the
// sound off whole instead). Either the engine's envelope closed, over 20 ms, as the
// engine was taken down or made again under the sound: 6 to 8 ms before the silence it
// is still below 0.4 of the level. Or the engine played on while its input went silent (a
// cycle in which a tap handed no sound, as when its player is moved into another tap) and
// the bell rang down what it had last: from its full level there, to nothing within 6 ms.
// Each stretch's first frame past the first sound, its length in frames, and which it was
// (not told for one within 6 ms of the first sound).
struct Quieted {
    std::size_t at = 0, frames = 0;
    std::optional<bool> input_silent;
    std::string why() const {
        if (!input_silent) return "too near the first sound to tell a fade from a silent input";
        return *input_silent ? "the bell rang down from its full level: the engine's input was silent"
                             : "the bell faded into it: the engine's envelope closed";
    }
};
std::vector<Quieted> quieted_silences(const Recorded& r, double amplitude) {
    std::vector<Quieted> out;
    const auto ms = [&](double n) { return static_cast<std::size_t>(n * r.rate / 1000); };
    for (const auto& [from, to] : r.silences) {
        if (from < r.first + ms(2)) continue;
        // The peak over the frames [from - a, from - b), from the first sound on.
        const auto peak = [&](std::size_t a, std::size_t b) {
            double p = 0;
            for (std::size_t i = std::max(from - a, r.first); i < from - b; ++i) p = std::max(p, std::abs(r.x[i]));
            return p;
        };
        if (peak(ms(2), 0) >= 0.5 * amplitude) continue;
        Quieted q{from - r.first, to - from, std::nullopt};
        if (from > r.first + ms(6)) q.input_silent = peak(ms(8), ms(6)) >= 0.8 * amplitude;
        out.push_back(q);
    }
    return out;
}

// A recording pw-record made of a steady sine of `freq_hz`, read from its first sound on
// (past `skip_s` more): the discontinuities the sine's own recurrence finds in it (as
// `read_sine`, off it by more than 1% of the amplitude, runs closer than a millisecond
// counted as one, and none at the edges of a stretch of silence, a cycle a loaded graph
// dropped), and the level of its quietest and loudest whole windows. A window that holds a
// discontinuity (a cycle a loaded graph dropped or played late: the sine's phase jumps,
// and the halves of the window partly cancel) is left out of the quietest; the
// discontinuities are counted apart.
Reading read_recorded_sine(const Recorded& r, double freq_hz, double skip_s) {
    Reading out;
    const std::vector<double>& x = r.x;
    if (x.empty()) return out;
    const std::size_t first = r.first + static_cast<std::size_t>(skip_s * r.rate);
    out.dropouts = r.dropouts;
    const std::size_t window = static_cast<std::size_t>(r.rate) / 10;
    std::vector<std::pair<std::size_t, double>> levels;  // each whole window's first frame and level
    for (std::size_t w = first; w + window <= x.size(); w += window) {
        if (std::any_of(r.near_silence.begin() + static_cast<std::ptrdiff_t>(w),
                        r.near_silence.begin() + static_cast<std::ptrdiff_t>(w + window), [](bool b) { return b; }))
            continue;
        const double db = recorded_dbfs(r, w, window, freq_hz);
        levels.emplace_back(w, db);
        out.loudest_db = std::max(out.loudest_db, db);
    }
    const double amplitude = std::pow(10.0, out.loudest_db / 20.0);
    const double twice_cos = 2 * std::cos(2 * std::numbers::pi * freq_hz / r.rate);
    std::optional<std::size_t> last_bad;
    for (std::size_t i = first + 2; i < x.size(); ++i) {
        const double step = std::abs(x[i] - twice_cos * x[i - 1] + x[i - 2]) / amplitude;
        if (step <= 0.01) continue;
        if (r.near_silence[i]) {
            ++out.at_dropouts;
            continue;
        }
        out.worst = std::max(out.worst, step);
        if (!last_bad || i - *last_bad > 48) out.discontinuities.push_back(i - first);
        last_bad = i;
    }
    for (const auto& [w, db] : levels)
        if (std::none_of(out.discontinuities.begin(), out.discontinuities.end(),
                         [&, w = w](std::size_t d) { return d + first + 2 >= w && d + first < w + window; }))
            out.quietest_db = std::min(out.quietest_db, db);
    return out;
}

// The stretches of a recording, from its first sound on, that hold `bare_db` where the
// sine should read `want_db`: the player heard straight, not through korvel. Each is three
// 10 ms windows or more in a row, each reading `bare_db` within 0.5 dB with no step in it,
// longer than the 20 ms fades an engine's hand-off passes through that level with. Each
// stretch's first frame past the first sound and its length in frames.
std::vector<std::pair<std::size_t, std::size_t>> bare_stretches(const Recorded& r, double freq_hz, double bare_db,
                                                                double want_db) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    const std::size_t window = static_cast<std::size_t>(r.rate) / 100;
    const double amplitude = std::pow(10.0, std::min(bare_db, want_db) / 20.0);
    std::size_t run = 0;
    for (std::size_t w = r.first; w + window <= r.x.size(); w += window) {
        const bool bare = !holds_step(r, w, window, freq_hz, amplitude) &&
                          std::abs(recorded_dbfs(r, w, window, freq_hz) - bare_db) < 0.5;
        run = bare ? run + 1 : 0;
        if (run == 3) out.emplace_back(w - 2 * window - r.first, 0);
        if (run >= 3) out.back().second = run * window;
    }
    return out;
}

// The graph's rate changed while the speakers slept (the next track at 44.1 kHz, the
// rate left where the last one put it): the wake that follows plays the bell whole at
// the new rate, and so does the wake back at 48 kHz. The tap's sink keeps the format it
// took when something first played into it: were it not told the new rate, the server
// would resample each cycle into it, the procedure would take a cycle's worth of frames
// of more or fewer, and every cycle would end on a step. It takes the new rate as the
// same node, never taken down: made again, the session manager moved the player to the
// speakers meanwhile, where it played unequalised, and now and then left it linked there
// too, heard twice, through korvel and around it. Nor is the player moved out of its tap
// while the engine is rebuilt for the new rate. So paplay plays into the one tap alone,
// and no stretch of a wake holds paplay's own level. And the wake is whole from its first
// sound: the engine takes the new rate while the speakers sleep, so it neither plays the
// first cycles at the old rate nor goes silent under the sound to be made again at the
// new one (a tenth of a second and more, then a fade in). A cycle a loaded graph drops
// cuts the sound off whole; a silence the sound goes quiet into is korvel's, and the case
// tells which: the engine's envelope closing, or the engine playing on with nothing from
// its taps (the bell ringing down what it had last).
TEST_F(SleepingSpeakersOnPipeWire, AWakeAtANewGraphRatePlaysTheBellWholeAtIt) {
    start("bell");
    const std::filesystem::path sine = dir_.path() / "sine.wav";
    write_tone(sine, kBellHz, kToneDbfs, 8);
    const double want_db = kToneDbfs + kBellDb;  // the bell's own peak, at any rate
    int round = 0;
    GraphLog log;
    for (const char* rate : {"48000", "44100", "48000", "44100"}) {
        SCOPED_TRACE(std::string("the graph at ") + rate + " Hz");
        ASSERT_TRUE(comes_true([&] { return speakers_suspended(); }));
        pw.run(std::string("pw-metadata -n settings 0 clock.force-rate ") + rate + " >/dev/null");
        const std::filesystem::path file = dir_.path() / ("wake-" + std::to_string(++round) + ".wav");
        const std::uint64_t woke = monotonic_ns();
        const std::size_t restarts = server_restarts();
        {
            PlayerProgram recorder = PlayerProgram::pw_record(kSpeakers, file);
            PlayerProgram tone = PlayerProgram::paplay(sine);
            ASSERT_TRUE(recorder.started() && tone.started());
            // Three seconds of 16-bit stereo at 48 kHz, past the first sound.
            ASSERT_TRUE(comes_true([&] {
                std::error_code e;
                return std::filesystem::file_size(file, e) > 48000u * 4u * 4u && !e;
            })) << why_nothing_recorded(restarts);
            // Both its channels into one tap, nowhere else.
            const std::multiset<std::string> into = linked_into("paplay");
            std::string names;
            for (const std::string& n : into) names += " " + n;
            EXPECT_TRUE(into.size() == 2 && into.count(*into.begin()) == 2 && into.begin()->rfind("korvel.tap.", 0) == 0)
                << "paplay is linked into" << names;
            // Once in its tap, never linked to the speakers again (the session manager may
            // link a new stream there before korvel's route to the tap comes).
            const auto tapped = log.first(woke, [](const GraphLog::Event& e) {
                return e.added && e.link && e.from == "paplay" && e.to.rfind("korvel.tap.", 0) == 0;
            });
            ASSERT_TRUE(tapped);
            const auto straight = log.first(tapped->ns, GraphLog::linked("paplay", kSpeakers), std::chrono::seconds(0));
            EXPECT_FALSE(straight) << "paplay was linked to the speakers again, "
                                   << (straight ? (straight->ns - tapped->ns) / 1'000'000 : 0) << " ms after into its tap";
            // Its tap's sink is the node it was when the wake began: never taken down.
            const std::string tap = into.empty() ? std::string() : *into.begin();
            const auto gone = log.first(
                woke, [&](const GraphLog::Event& e) { return !e.added && !e.link && !tap.empty() && e.node == tap; },
                std::chrono::seconds(0));
            EXPECT_FALSE(gone) << "the sink " << tap << " was taken down " << (gone ? (gone->ns - woke) / 1'000'000 : 0)
                               << " ms into the wake";
        }
        const Recorded recorded = load_recording(file);
        // The first wake is the engine's first sound since korveld started, which opens over
        // its first 20 ms (a new engine may start under sound): it is read past its first
        // tenth of a second. Each wake at a new rate is read from its first sound on, past
        // the sound's own onset, which the server's resampler rings at (the file is at 48 kHz).
        const Reading heard = read_recorded_sine(recorded, kBellHz, round == 1 ? 0.1 : 0.001);
        const auto quieted = quieted_silences(recorded, std::pow(10.0, want_db / 20.0));
        const auto bare = bare_stretches(recorded, kBellHz, kToneDbfs, want_db);
        std::cout << rate << " Hz: " << heard.quietest_db << " to " << heard.loudest_db << " dBFS (the bell's peak "
                  << want_db << "), " << heard.discontinuities.size() << " discontinuities";
        for (std::size_t d : heard.discontinuities) std::cout << (d == heard.discontinuities.front() ? " (at " : ", ") << d;
        std::cout << (heard.discontinuities.empty() ? "" : " frames past the first sound)") << ", worst " << heard.worst
                  << " of the amplitude, " << heard.dropouts << " stretches of silence read past, " << quieted.size()
                  << " gone quiet into";
        for (const Quieted& q : quieted)
            std::cout << (&q == &quieted.front() ? " (" : ", ") << q.frames * 1000 / static_cast<std::size_t>(recorded.rate)
                      << " ms at " << q.at << (!q.input_silent ? "" : *q.input_silent ? " after its input went silent" : " after a fade");
        std::cout << (quieted.empty() ? "" : " frames past the first sound)") << ", " << bare.size() << " unequalised";
        for (const auto& [at, n] : bare) std::cout << (at == bare.front().first ? " (" : ", ") << n << " frames at " << at;
        std::cout << (bare.empty() ? "" : " past the first sound)") << "\n";
        // A dropped cycle on a loaded machine is read past; a step at every cycle is not.
        EXPECT_LE(heard.discontinuities.size(), 4u) << "worst " << heard.worst << " of the amplitude";
        EXPECT_TRUE(quieted.empty()) << quieted.size() << " stretches of silence the sound went quiet into, the first "
                                     << quieted.front().frames << " frames at " << quieted.front().at
                                     << " past the first sound: " << quieted.front().why();
        EXPECT_NEAR(heard.loudest_db, want_db, 0.05);
        EXPECT_NEAR(heard.quietest_db, want_db, 0.05);
        EXPECT_TRUE(bare.empty()) << bare.size() << " stretches read paplay's own " << kToneDbfs
                                  << " dBFS, straight to the speakers, the first " << bare.front().second << " frames at "
                                  << bare.front().first << " past the first sound";
    }
    pw.run("pw-metadata -n settings 0 clock.force-rate 0 >/dev/null");
}

// A slow ramp, half a second from 0.05 up to 0.45, whose level names the frame of the
// file it came from, written as a 16-bit stereo file at 48 kHz: frame i holds
// `ramp_level(i)`.
constexpr double kRampFrom = 0.05, kRampRise = 0.4, kRampSeconds = 0.5;
double ramp_level(double frame) { return kRampFrom + kRampRise * frame / (kRampSeconds * kGraphRateHz); }
void write_ramp(const std::filesystem::path& path) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(kGraphRateHz);
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    const auto frames = static_cast<std::size_t>(kRampSeconds * kGraphRateHz);
    std::vector<double> x(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) x[2 * i] = x[2 * i + 1] = ramp_level(static_cast<double>(i));
    sf_writef_double(f, x.data(), static_cast<sf_count_t>(frames));
    sf_close(f);
}

// A wake keeps the head of what woke the speakers: their own recording holds the file
// from its very first frame, put back by korvel's latency alone, whether the graph wakes
// at the rate it slept at or at another one forced while it slept. The recording is
// passive: it neither wakes the speakers nor keeps them awake, so that the player's
// stream makes the wake, as on a desktop, and it reads the speakers' monitor at their own
// positions from their first cycle on. (A recorder of its own process, as pw-record,
// now and then misses a whole cycle the speakers played, with PipeWire alone too.) The
// file is a ramp: the level a frame past the first sound holds tells which frame of the
// file it is, read past the bell's ring at the ramp's onset (a peaking filter passes a
// ramp this slow at its level). PipeWire alone keeps every frame: within 4 of none in a
// hundred wakes, as this reading tells it.
TEST_F(SleepingSpeakersOnPipeWire, AWakeKeepsTheFirstFramesOfWhatWokeTheSpeakers) {
    start("bell");
    const std::filesystem::path ramp = dir_.path() / "ramp.wav";
    write_ramp(ramp);
    // The engine's first sound since korveld started opens over 20 ms: that wake is not read.
    bool first = true;
    for (const char* rate : {"48000", "48000", "44100", "48000", "44100"}) {
        SCOPED_TRACE(std::string("the graph at ") + rate + " Hz");
        ASSERT_TRUE(comes_true([&] { return speakers_suspended(); }));
        pw.run(std::string("pw-metadata -n settings 0 clock.force-rate ") + rate + " >/dev/null");
        Recorder heard(kSpeakers, 2, "test.heard", true);
        ASSERT_TRUE(comes_true([&] { return pw.wires().find("  |-> test.heard:") != std::string::npos; }))
            << pw.run("pw-link -l");
        ASSERT_EQ(heard.frames(), 0u) << "the speakers ran before the player came";
        {
            PlayerProgram tone = PlayerProgram::paplay(ramp);
            ASSERT_TRUE(tone.started());
            ASSERT_TRUE(comes_true([&] { return tone.ended(); }));
        }
        if (std::exchange(first, false)) continue;
        const std::size_t n = heard.frames();
        std::size_t onset = 0;
        while (onset < n && std::abs(heard.sample(onset)) < 0.5 * kRampFrom) ++onset;
        // 8.8 ms past the first sound, over a millisecond.
        constexpr std::size_t kPast = 424, kOver = 48;
        ASSERT_GT(n, onset + kPast + kOver) << "no sound recorded";
        double sum = 0;
        for (std::size_t i = onset + kPast - kOver / 2; i < onset + kPast + kOver / 2; ++i) sum += heard.sample(i);
        const double level = sum / kOver;
        const double lost = (level - kRampFrom) * kRampSeconds * kGraphRateHz / kRampRise - static_cast<double>(kPast);
        std::cout << rate << " Hz: the first sound " << onset << " frames into the recording, at graph position "
                  << heard.position(onset) << "; " << lost << " frames of the file's head lost\n";
        // A cycle lost is a thousand frames and more; half a millisecond is the reading's
        // own margin (the 16-bit file's steps are two frames of the ramp).
        EXPECT_LT(std::abs(lost), 24.0) << "cycles of " << heard.quantum() << " frames";
    }
    pw.run("pw-metadata -n settings 0 clock.force-rate 0 >/dev/null");
}

// The graph's rate changed while the speakers slept: the engine made for the new rate
// has its taps let the old rate go before anything plays again, so that they take the
// new one as the speakers wake. The format korvel last heard of the speakers is the one
// they ran at before they slept, no sign of the rate they will wake at: taken for it, the
// tap kept the old rate until the wake's first cycle told the new, and was suspended then,
// under the sound of the player in it; now and then its stream stayed paused, and the
// engine ran again only once it was rebuilt for the stall a second later.
TEST_F(SleepingSpeakersOnPipeWire, ARateChangeWhileTheSpeakersSleepHasTheTapsLetTheOldRateGoBeforeTheWake) {
    start("bell");
    const std::filesystem::path sine = dir_.path() / "sine.wav";
    write_tone(sine, kBellHz, kToneDbfs, 1);
    // A tap that takes the graph's rate: a player in it for a moment.
    {
        PlayerProgram tone = PlayerProgram::paplay(sine);
        ASSERT_TRUE(tone.started());
        ASSERT_TRUE(comes_true([&] {
            const std::multiset<std::string> into = linked_into("paplay");
            return !into.empty() && into.begin()->rfind("korvel.tap.", 0) == 0 &&
                   format_rate(*into.begin()) == static_cast<int>(kGraphRateHz);
        })) << "paplay never played into a tap at " << kGraphRateHz << " Hz";
    }
    ASSERT_TRUE(comes_true([&] { return speakers_suspended(); }));
    pw.run("pw-metadata -n settings 0 clock.force-rate 44100 >/dev/null");
    ASSERT_TRUE(comes_true(
        [&] { return daemon_->stderr_text().find("the tap runs at the output's 44.1 kHz") != std::string::npos; }));
    // Suspended, a tap lets its format go (whatever the dump still shows of it).
    std::string held;
    EXPECT_TRUE(comes_true([&] {
        held.clear();
        const auto states = node_states();
        for (const auto& [name, state] : states)
            if (name.rfind("korvel.tap.", 0) == 0 && state != "suspended" &&
                format_rate(name) == static_cast<int>(kGraphRateHz))
                held += " " + name + " (" + state + ")";
        return held.empty();
    })) << "kept their format at " << kGraphRateHz << " Hz while the graph is at 44.1 kHz:" << held;
    EXPECT_TRUE(speakers_suspended());
    pw.run("pw-metadata -n settings 0 clock.force-rate 0 >/dev/null");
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

