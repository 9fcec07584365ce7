// korveld on a private PipeWire while outputs come and go under music: followed every time,
// with no more silence than the server's own move, and the session manager left running.
#include "tests/platform/pipewire/graph_log.h"
#include "tests/platform/pipewire/korveld_pipewire_fixture.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace korvel::testing {
namespace {

// An output that comes and goes while music plays (headphones the user chose, plugged in
// and out) is followed every time: the engine plays on it once the session manager makes
// it the default, and back on the speakers once it goes.
TEST_F(KorveldOnPipeWire, AnOutputThatComesAndGoesFiftyTimesWhileMusicPlaysIsFollowedEveryTime) {
    Player tones({{kLowHz, kToneDbfs}, {kBellHz, kToneDbfs}});
    start("bell");
    pw.run("pw-metadata -n default 0 default.configured.audio.sink '{ \"name\": \"test.second\" }' Spa:String:JSON");
    int followed = 0;
    std::string missed;
    for (int round = 0; round < 50; ++round) {
        bool on_it = false;
        {
            VirtualSink second("test.second", "Second Sink");
            on_it = runs_on("test.second");
        }
        const bool back = runs_on(kSpeakers);
        if (on_it && back) ++followed;
        else missed += "round " + std::to_string(round) + (on_it ? ": not back on the speakers\n" : ": not on the new output\n");
    }
    std::cout << "followed " << followed << " of 50\n";
    EXPECT_EQ(followed, 50) << missed << daemon_->stderr_text();
}

// The longest silence, in milliseconds, heard from `from_ns` to `to_ns` (monotonic time)
// on any of `recorders`: the longest stretch in which none of them holds a sample above
// -54 dBFS. A tone's own zero crossings last a small fraction of a millisecond.
double longest_silence_ms(const std::vector<const Recorder*>& recorders, std::uint64_t from_ns, std::uint64_t to_ns) {
    std::vector<std::uint64_t> sounding{from_ns, to_ns};
    for (const Recorder* r : recorders)
        for (std::size_t i = 0, n = r->frames(); i < n; ++i)
            if (std::abs(r->sample(i)) > 0.002f) {
                const std::uint64_t t = r->time_ns(i);
                if (t > from_ns && t < to_ns) sounding.push_back(t);
            }
    std::sort(sounding.begin(), sounding.end());
    std::uint64_t longest = 0;
    for (std::size_t i = 1; i < sounding.size(); ++i) longest = std::max(longest, sounding[i] - sounding[i - 1]);
    return static_cast<double>(longest) / 1e6;
}

// Whether the sound that `r` last held faded out rather than stopping short: over the
// 5 ms up to its last sounding frame (half a cycle of the 100 Hz tone, so a cut at any
// phase shows its full amplitude there) it stays under a third of the tone's amplitude.
bool faded_out(const Recorder& r) {
    std::size_t last = 0;
    for (std::size_t i = 0, n = r.frames(); i < n; ++i)
        if (std::abs(r.sample(i)) > 0.002f) last = i;
    if (last < 240) return false;
    float peak = 0;
    for (std::size_t i = last - 240; i <= last; ++i) peak = std::max(peak, std::abs(r.sample(i)));
    return peak < std::pow(10.0f, static_cast<float>(kToneDbfs) / 20.0f) / 3;
}

// Whether the recording begins with 10 ms of silence.
bool silent_start(const Recorder& r) {
    if (r.frames() < 480) return false;
    for (std::size_t i = 0; i < 480; ++i)
        if (std::abs(r.sample(i)) > 0.002f) return false;
    return true;
}

// Whether the recording has held sound for the last `seconds`.
bool sounds_for(const Recorder& r, double seconds) {
    const auto frames = static_cast<std::size_t>(seconds * kGraphRateHz);
    if (r.frames() < frames) return false;
    return tone_dbfs(r, r.frames() - kWindowFrames, kLowHz) > kToneDbfs - 3 &&
           tone_dbfs(r, r.frames() - frames, kLowHz) > kToneDbfs - 3;
}

// What a listener hears when an output appears while music plays and goes again: the
// sound moves from the speakers to it and back with a silence no longer than the
// server's own move of a stream (measured here first, without korveld) and the engine's
// hand-off to the new output (its fade out, the new engine's start and its fade in, a
// few of the graph's cycles). The streams stay in korvel's taps throughout, and the
// sound of an output that went is on the next as soon as the server names it.
TEST_F(KorveldOnPipeWire, AnOutputAppearingOrGoingWhileMusicPlaysCostsNoMoreSilenceThanTheServersOwnMove) {
    if (auto missing = PlayerProgram::missing()) GTEST_SKIP() << *missing;
    write_tone(dir_.path() / "tone.wav", kLowHz, kToneDbfs, 110);
    PlayerProgram player = PlayerProgram::pw_play(dir_.path() / "tone.wav");
    ASSERT_TRUE(player.started());
    Recorder speakers(kSpeakers);
    ASSERT_TRUE(comes_true([&] { return sounds_for(speakers, 0.3); })) << pw.run("pw-link -l");
    pw.run("pw-metadata -n default 0 default.configured.audio.sink '{ \"name\": \"test.second\" }' Spa:String:JSON");
    // One round: the output appears (becoming the default, as the one the user chose) and
    // goes; the silence of each move, or none when the round could not be heard whole.
    struct Round {
        double appearing = -1, going = -1;
        std::string unheard;  // why the round was not heard whole
    };
    // What the graph and korveld said when a round could not be heard whole, kept for the
    // failure's text.
    std::string unheard_rounds;
    auto unheard = [&](Round& out, const std::string& why) {
        out.unheard = why;
        unheard_rounds += why + "; the default output: " + pw.run("pw-metadata -n default 0 default.audio.sink") +
                          (daemon_ ? "korveld's status: " + status_now() + "\n" : std::string()) + pw.run("pw-link -l");
    };
    auto round = [&](const std::function<bool(const std::string&)>& on) {
        Round out;
        const std::uint64_t appears = monotonic_ns();
        auto second = std::make_unique<VirtualSink>("test.second", "Second Sink");
        // Recorded until the round ends, past the sink's going.
        Recorder heard("test.second");
        if (!on("test.second")) {
            unheard(out, "the sound never moved to the new output");
            return out;
        }
        if (!comes_true([&] { return sounds_for(heard, 0.5); }, 5s)) {
            unheard(out, "the new output held no steady tone");
            return out;
        }
        // Heard whole only when the recording of the new output began before the sound
        // reached it.
        if (silent_start(heard)) out.appearing = longest_silence_ms({&speakers, &heard}, appears, monotonic_ns() - 100'000'000u);
        else out.unheard = "the new output's recording began after the sound reached it";
        const std::uint64_t goes = monotonic_ns();
        second.reset();
        if (!on(kSpeakers)) {
            unheard(out, "the sound never moved back to the speakers");
            return out;
        }
        if (!comes_true([&] { return sounds_for(speakers, 0.5); }, 5s)) {
            unheard(out, "the speakers held no steady tone again");
            return out;
        }
        out.going = longest_silence_ms({&speakers, &heard}, goes, monotonic_ns() - 100'000'000u);
        return out;
    };
    // The longest of each over `rounds` rounds heard whole (none when no round was).
    auto worst = [&](const std::function<bool(const std::string&)>& on, int rounds) {
        Round w;
        for (int k = 0; k < rounds; ++k) {
            const Round r = round(on);
            std::cout << "round " << k << ": " << r.appearing << " ms appearing, " << r.going << " ms going"
                      << (r.unheard.empty() ? "" : " (" + r.unheard + ")") << "\n";
            w.appearing = std::max(w.appearing, r.appearing);
            w.going = std::max(w.going, r.going);
        }
        return w;
    };
    // The server's own: the player's stream moved by the session manager alone.
    const Round own = worst([&](const std::string& sink) {
        return comes_true([&] { return pw.wires().find("pw-play:output_FL\n  |-> " + sink + ":") != std::string::npos; });
    }, 3);
    std::cout << "without korveld: " << own.appearing << " ms appearing, " << own.going << " ms going\n";
    start("bell");
    ASSERT_TRUE(comes_true([&] { return sounds_for(speakers, 0.5); }));
    const Round ours = worst([&](const std::string& sink) { return runs_on(sink); }, 5);
    std::cout << "with korveld: " << ours.appearing << " ms appearing, " << ours.going << " ms going\n";
    // Heard whole at least once each way.
    ASSERT_GE(own.appearing, 0);
    ASSERT_GE(own.going, 0);
    ASSERT_GE(ours.appearing, 0) << unheard_rounds << "the session manager started " << pw.session_manager_starts()
                                 << " time(s); its log ends:\n"
                                 << pw.run("tail -20 " + (pw.folder() / "wireplumber.log").string()) << daemon_->stderr_text();
    ASSERT_GE(ours.going, 0) << unheard_rounds << daemon_->stderr_text();
    EXPECT_LE(ours.appearing, own.appearing + 150) << daemon_->stderr_text();
    EXPECT_LE(ours.going, own.going + 150) << daemon_->stderr_text();
}

// The scheduling of one of korveld's threads, from /proc: its policy (SCHED_FIFO is 1)
// and its real-time priority, the fields 41 and 40 of its stat, counted from the pid.
struct ThreadSchedule {
    std::string name;
    int policy = -1;
    int priority = 0;
};
std::vector<ThreadSchedule> thread_schedules(pid_t pid) {
    std::vector<ThreadSchedule> out;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        ThreadSchedule t;
        std::ifstream(task.path() / "comm") >> t.name;
        std::string stat;
        std::getline(std::ifstream(task.path() / "stat"), stat);
        // The name in parentheses may hold spaces; the fields after it are plain.
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
        if (f.size() < 39) continue;
        t.priority = std::stoi(f[37]);  // field 40
        t.policy = std::stoi(f[38]);    // field 41
        out.push_back(t);
    }
    return out;
}

// On a busy machine a new output's first sound waits on the chain of round trips that
// starts its engine, each through the thread that handles PipeWire's events: korveld
// runs that thread at real-time priority, below the thread that renders the audio, so
// that a compile or a game does not hold each step up; its log says so.
TEST_F(KorveldOnPipeWire, HandlesPipeWiresEventsAtRealTimePriorityBelowTheAudio) {
    rlimit rt{};
    ::getrlimit(RLIMIT_RTPRIO, &rt);
    if (::geteuid() != 0 && rt.rlim_cur == 0) GTEST_SKIP() << "this user may not have real-time priority";
    start("bell");
    const std::vector<ThreadSchedule> threads = thread_schedules(daemon_->pid());
    std::optional<ThreadSchedule> events;
    int audio = 0;  // the highest real-time priority of any other thread: the audio's
    for (const ThreadSchedule& t : threads) {
        if (t.name == "korvel-pw") events = t;
        else if (t.policy == SCHED_FIFO || t.policy == SCHED_RR) audio = std::max(audio, t.priority);
    }
    ASSERT_TRUE(events) << "no thread named korvel-pw";
    // A container without the right to real-time priority gives it to no thread, the
    // audio's included; korveld then says why in words.
    if (audio == 0 && events->policy != SCHED_FIFO) {
        EXPECT_NE(daemon_->stderr_text().find("zov: PipeWire's events are handled at ordinary priority: "), std::string::npos)
            << daemon_->stderr_text();
        GTEST_SKIP() << "this machine gives korveld's threads no real-time priority";
    }
    EXPECT_EQ(events->policy, SCHED_FIFO);
    EXPECT_GT(events->priority, 0);
    EXPECT_LT(events->priority, audio);
    EXPECT_NE(daemon_->stderr_text().find("zov: PipeWire's events are handled at real-time priority " +
                                          std::to_string(events->priority) + ", below the audio's own"),
              std::string::npos)
        << daemon_->stderr_text();
}

// A headset of a higher priority than the speakers plugged in and out while music plays
// through korvel, fifty times over the cases of the table below (each a korveld and a
// PipeWire of its own, so that no case runs long): the session manager makes it the
// default as it comes and the speakers again as it goes, and korvel follows it every
// time, the status naming the output that plays. Each move costs no more silence (from
// the last sound on the output left to the first on the next, read from both sinks'
// monitors) than the session manager's own move of a plain stream in the same round plus
// 100 ms: a capture of the default output's monitor, which korvel does not route, timed
// from the sink's coming or going to the capture's first frame in a cycle that the next
// default drives. A stream linked there is heard only from that sink's next cycle on, up
// to a whole quantum later (long under the player's latency), and korvel's sound is
// timed in those cycles too. korveld's log has a line for each change of the default
// output.
class HigherOutputOnPipeWire : public KorveldOnPipeWire, public ::testing::WithParamInterface<int> {};
constexpr int kRounds = 50, kRoundsEach = 13;

TEST_P(HigherOutputOnPipeWire, ComingAndGoingIsFollowedEveryTimeWithinTheServersOwnMove) {
    if (auto missing = PlayerProgram::missing()) GTEST_SKIP() << *missing;
    const int first = GetParam(), rounds = std::min(kRoundsEach, kRounds - first);
    const std::string higher = "test.higher", plain = "test.plain";
    write_tone(dir_.path() / "tone.wav", kLowHz, kToneDbfs, 400);
    start("bell");
    PlayerProgram player = PlayerProgram::pw_play(dir_.path() / "tone.wav");
    ASSERT_TRUE(player.started());
    GraphLog graph;
    Recorder reference("", 60, plain);
    ASSERT_TRUE(graph.first(0, GraphLog::linked(kSpeakers, plain))) << pw.run("pw-link -l");
    struct Move {
        double silence_ms = -1, own_ms = -1;
        std::string fault;
    };
    // One move: `change` makes the output appear or go (its event `told`), then the plain
    // stream and korvel land on `to`, heard through `recorders` (`next` the one of `to`);
    // where the output left stays (`fades`), korvel's sound fades out there.
    auto move = [&](const std::function<std::string()>& change, const std::function<bool(const GraphLog::Event&)>& told,
                    const std::string& to, const std::function<const Recorder&()>& next,
                    const std::vector<const Recorder*>& recorders, bool fades) {
        Move m;
        const std::uint64_t before = monotonic_ns();
        const std::size_t said = daemon_->stderr_text().size();
        m.fault = change();
        if (!m.fault.empty()) return m;
        const auto changed = graph.first(before, told);
        const auto own = changed ? graph.first(changed->ns, GraphLog::linked(to, plain)) : std::nullopt;
        if (!own) {
            m.fault = "the session manager never moved the plain stream to " + to;
            return m;
        }
        // The sink as it is now: the one this move made, else the one there from the start.
        auto sink = graph.first(before, GraphLog::node_added(to), 0s);
        if (!sink) sink = graph.first(0, GraphLog::node_added(to), 0s);
        std::optional<std::uint64_t> ran;
        if (!sink || !comes_true([&] { return (ran = reference.first_driven_by(sink->id, changed->ns)).has_value(); }, 10s)) {
            m.fault = "the plain stream never ran on " + to + "'s clock";
            return m;
        }
        m.own_ms = static_cast<double>(*ran - changed->ns) / 1e6;
        if (!runs_on(to) || !comes_true([&] { return sounds_for(next(), 0.3); }, 10s)) {
            m.fault = "korvel did not follow to " + to;
            return m;
        }
        std::vector<const Recorder*> all = recorders;
        all.push_back(&next());
        m.silence_ms = longest_silence_ms(all, changed->ns, monotonic_ns() - 100'000'000u);
        if (fades && !faded_out(*recorders.front())) m.fault = "the sound on the output left stopped short";
        // korveld says it saw the change.
        const std::string line = "korvel audio: the default output is now " + to + " ";
        if (!comes_true([&] { return daemon_->stderr_text().find(line, said) != std::string::npos; }, 5s))
            m.fault += "korveld logged no change of the default output to " + to;
        return m;
    };
    int followed = 0, within = 0;
    std::string faults;
    std::vector<double> excess;
    // The speakers are heard through the whole case: each round starts where the one
    // before left them, the tone steady on them again.
    Recorder speakers(kSpeakers, 60);
    for (int round = 0; round < rounds; ++round) {
        ASSERT_TRUE(comes_true([&] { return sounds_for(speakers, 0.3); })) << pw.run("pw-link -l") << daemon_->stderr_text();
        std::string module;
        std::unique_ptr<Recorder> heard;
        const Move appearing = move(
            [&] {
                module = pw.run("pactl load-module module-null-sink sink_name=" + higher +
                                " sink_properties='priority.session=2000 priority.driver=2000'");
                if (module.empty()) return std::string("pactl made no sink");
                heard = std::make_unique<Recorder>(higher, 60);
                return std::string();
            },
            GraphLog::node_added(higher), higher, [&]() -> const Recorder& { return *heard; }, {&speakers}, true);
        const Move going = appearing.fault.empty() ? move(
            [&] {
                pw.run("pactl unload-module " + module);
                return std::string();
            },
            GraphLog::node_removed(higher), kSpeakers, [&]() -> const Recorder& { return speakers; }, {heard.get()}, false)
            : Move{};
        if (!appearing.fault.empty() || !going.fault.empty()) {
            faults += "round " + std::to_string(first + round) + ": " + appearing.fault + going.fault + "\n";
            if (going.fault.empty() && !module.empty()) pw.run("pactl unload-module " + module);
            ASSERT_TRUE(runs_on(kSpeakers)) << faults << daemon_->stderr_text();
            continue;
        }
        ++followed;
        std::cout << "round " << first + round << ": appearing " << appearing.silence_ms << " ms of silence (own move "
                  << appearing.own_ms << " ms), going " << going.silence_ms << " ms (own move " << going.own_ms
                  << " ms)\n";
        excess.push_back(appearing.silence_ms - appearing.own_ms);
        excess.push_back(going.silence_ms - going.own_ms);
        if (appearing.silence_ms <= appearing.own_ms + 100 && going.silence_ms <= going.own_ms + 100) ++within;
        else faults += "round " + std::to_string(first + round) + ": more silence than the own move and 100 ms\n";
    }
    std::cout << "followed " << followed << " of " << rounds << ", within the own move and 100 ms " << within << " of "
              << rounds << "; worst excess " << (excess.empty() ? 0.0 : *std::max_element(excess.begin(), excess.end()))
              << " ms\n";
    // What korveld's log told of late first sounds, for a slow round to be read by.
    const std::string said = daemon_->stderr_text();
    for (std::size_t at = said.find("came late"); at != std::string::npos; at = said.find("came late", at + 1)) {
        const std::size_t from = said.rfind('\n', at) + 1;
        std::cout << said.substr(from, said.find('\n', at) - from) << "\n";
    }
    EXPECT_EQ(followed, rounds) << faults << daemon_->stderr_text();
    EXPECT_EQ(within, rounds) << faults << daemon_->stderr_text();
}

// Each case named by its first round.
INSTANTIATE_TEST_SUITE_P(FiftyRounds, HigherOutputOnPipeWire, ::testing::Values(0, kRoundsEach, 2 * kRoundsEach, 3 * kRoundsEach));

TEST_F(KorveldOnPipeWire, RepeatedOutputChangesLeaveTheSessionManagerRunningAndReuseTheTapNames) {
    Player tones({{kLowHz, kToneDbfs}, {kBellHz, kToneDbfs}});
    start("bell");
    std::set<std::string> first;
    ASSERT_TRUE(comes_true([&] { return !(first = tap_names()).empty(); })) << pw.run("pw-cli ls Node");
    std::set<std::string> named = first;
    VirtualSink second("test.second", "Second Sink");
    ASSERT_TRUE(comes_true([&] { return pw.run("pw-cli ls Node").find("test.second") != std::string::npos; }));
    for (int round = 0; round < 6; ++round) {
        const std::string output = round % 2 == 0 ? "test.second" : kSpeakers;
        pw.run("pw-metadata -n default 0 default.configured.audio.sink '{ \"name\": \"" + output + "\" }' Spa:String:JSON");
        ASSERT_TRUE(runs_on(output)) << "round " << round << ", to " << output << ": korveld's status " << status_now()
                                     << "\nthe default sink: " << pw.run("pw-metadata -n default 0")
                                     << pw.run("pw-cli ls Node") << daemon_->stderr_text();
        ASSERT_TRUE(comes_true([&] { return tapped("test.tones"); })) << pw.run("pw-link -l");
        for (const std::string& name : tap_names()) named.insert(name);
    }
    // The new taps are made before the old ones go: two sets of names at most, however
    // often the output changes.
    EXPECT_LE(named.size(), 2 * first.size()) << ::testing::PrintToString(named);
    // Past the session manager's idle timeout (5 s) after the last taps went: it never
    // times out a tap, so no timer of it outlives a tap taken down. A tap nothing plays
    // into has no links at all and the graph itself suspends it at once, as any node
    // left unlinked: only the taps in use tell.
    std::this_thread::sleep_for(6s);
    const std::string linked = pw.wires();
    int in_use = 0;
    for (const auto& [name, state] : node_states())
        if (name.rfind("korvel.tap.", 0) == 0 && linked.find(name + ":") != std::string::npos) {
            ++in_use;
            EXPECT_NE(state, "suspended") << name;
        }
    EXPECT_GE(in_use, 1) << linked;
    EXPECT_EQ(pw.session_manager_starts(), 1) << pw.run("tail -20 " + (pw.folder() / "wireplumber.log").string());
}

}  // namespace
}  // namespace korvel::testing
