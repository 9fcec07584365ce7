// A room measured the way a user measures one, on a private PipeWire: the real korveld
// plays its test signal on the speakers (a null sink), a virtual microphone hears the
// speakers through a known "room" (a filter chain of two shelves and two bells), and
// the application's room measurement records it through a PipeWire capture stream,
// fits a correction with the bundled room-fit plugin, verifies it as a trial and makes
// it the speakers' correction. The measured room must match the chain's response as
// the cookbook formulas give it, and a second measurement through the correction must
// stray from flat by at most a third of what the first did.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <ctime>
#include <fstream>
#include <iostream>

#include "app/client/app_message.h"
#include "app/measurement/live_room_measurement.h"
#include "app/measurement/measure_room.h"
#include "app/measurement/measurement_error.h"
#include "app/measurement/pipewire_mic_capture.h"
#include "app/runtime/worker_executor.h"
#include "app/store/curves.h"
#include "base/json.h"
#include "platform/audio/pipewire/microphone.h"
#include "tests/app/measurement/known_room.h"
#include "tests/platform/pipewire/private_pipewire.h"
#include "tests/platform/pipewire/test_streams.h"
#include "tests/zov/korveld/daemon_process.h"
#include "tests/zov/korveld/http_client.h"

namespace korvel::app {
namespace {
namespace room_on_pipewire {

using namespace std::chrono_literals;
using korvel::testing::comes_true;

using korvel::testing::kRoomMic;

struct RoomOnPipeWire : ::testing::Test {
    // `speakers`: more properties of the speakers' node.
    explicit RoomOnPipeWire(const std::string& room = korvel::testing::kKnownRoom, const std::string& speakers = {})
        : pw(room, speakers) {}
    korvel::testing::PrivatePipeWire pw;
    korvel::testing::TempFolder dir;
    std::unique_ptr<korvel::testing::DaemonProcess> daemon;
    WorkerExecutor main{"measurement"};
    ZovClient client;
    // The preset the user listens with, selected as the measurement starts (none: Flat).
    std::optional<json::Value> userPreset;

    void SetUp() override {
        korvel::testing::shortenRoomRuns();
        if (pw.unavailable()) GTEST_SKIP() << pw.why();
        ASSERT_TRUE(pw.ready()) << pw.why();
        const auto data = dir.path() / "data";
        std::filesystem::create_directories(data);
        json::Value outputs{{korvel::testing::kSpeakers, {{"name", "Test Speakers"}, {"kind", "speakers"}, {"correction", nullptr}}}};
        json::Value presets = json::Value::array({{{"id", "flat"}, {"name", "Flat"}, {"auto_preamp", true},
                                                   {"global", 0.0}, {"bands", json::Value::array()}}});
        if (userPreset) presets.push_back(*userPreset);
        json::Value store{{"enabled", true},
                          {"selected", userPreset ? (*userPreset)["id"] : json::Value("flat")},
                          {"plugins", {{"zov.outputs", outputs}}},
                          {"presets", presets}};
        std::ofstream(data / "zov.json") << json::write(store);
        daemon = korvel::testing::DaemonProcess::start({"--port", "0", "--data", data.string(), "--plugins", KORVEL_BUNDLED_DIR},
                                                       {{"KORVEL_AUDIO", "pipewire"}});
        ASSERT_TRUE(daemon && daemon->wait_listening()) << (daemon ? daemon->not_listening() : "");
        client.base = QUrl(QString("http://127.0.0.1:%1").arg(daemon->port()));
        ASSERT_TRUE(comes_true([&] {
            const auto mics = audio::list_microphones();
            return std::any_of(mics.begin(), mics.end(), [](const auto& m) { return m.uid == kRoomMic; });
        })) << "no virtual microphone";
        ASSERT_TRUE(comes_true([&] { return speakers().has_value(); })) << daemon->stderr_text();
    }
    void TearDown() override {
        if (HasFailure() && daemon) std::cout << "korveld said:\n" << daemon->stderr_text();
    }
    // One measurement run as the application makes it: the room it measured must be the
    // known one within 0.5 dB. With `verify`, the correction it fitted is then verified
    // as a trial, and must keep bands.
    void measureOnce(const char* what, bool verify = false) {
        auto realize = [](const Preset& p) { return Curves::realized(p, korvel::testing::kRoomRateHz, false); };
        LiveRoomMeasurement room(client, std::make_shared<PipeWireMicCapture>(), 1s, realize);
        const OutputProfile output = *speakers();
        perform([&]() -> Task<void> { co_await room.measure(kRoomMic, output, true, std::nullopt, 0, "17 Dec 2026"); });
        ASSERT_TRUE(room.session());
        if (verify) {
            perform([&]() -> Task<void> { co_await room.verify(true, "17 Dec 2026"); });
            ASSERT_TRUE(room.result());
            EXPECT_TRUE(room.result()->confidence.verified);
            EXPECT_FALSE(room.result()->preset.bands.empty());
        }
        const auto measured = korvel::testing::roomShape(room.session()->baseline.db());
        const auto worst =
            korvel::testing::largestDifference(measured, korvel::testing::roomShape(korvel::testing::knownRoomOnGrid()));
        std::cout << "room " << what << ": largest difference from the known room " << worst.db << " dB at " << worst.hz
                  << " Hz\n";
        EXPECT_LT(worst.db, 0.5) << worst.hz << " Hz";
    }

    // Waits until the engine plays steadily on the speakers, as it does when a user
    // measures: a test signal asked for then is granted (and ended at once).
    bool engineSteady() {
        return comes_true([&] {
            try {
                perform<EmptyReply>([&]() {
                    return client.revisioned<EmptyReply, korvel::json::Value>(
                        "POST", "/measure/stimulus",
                        korvel::json::Value{{"device", korvel::testing::kSpeakers}, {"level_db", -60.0}, {"confirmed", true}});
                });
                perform<EmptyReply>([&]() { return client.revisioned<EmptyReply, EmptyReply>("POST", "/measure/stop", EmptyReply{}); });
                return true;
            } catch (...) {
                return false;
            }
        });
    }

    // The speakers' node state as the graph tells it ("suspended", "running"), "" unknown.
    std::string speakersState() {
        const nlohmann::json dump = nlohmann::json::parse(pw.run("pw-dump 2>/dev/null"), nullptr, false);
        if (!dump.is_array()) return "";
        for (const auto& o : dump)
            if (o.is_object() && o.contains("info") && o["info"].is_object() && o["info"].contains("props") &&
                o["info"]["props"].value("node.name", "") == korvel::testing::kSpeakers)
                return o["info"].value("state", "");
        return "";
    }

    // The speakers as the daemon describes them, once its engine plays on them.
    std::optional<OutputProfile> speakers() {
        try {
            auto outputs = perform<Outputs>([&]() { return client.revisioned<Outputs>("GET", "/outputs"); });
            if (outputs.current != korvel::testing::kSpeakers) return std::nullopt;
            for (auto& o : outputs.outputs)
                if (o.uid == korvel::testing::kSpeakers) return o;
        } catch (...) {
        }
        return std::nullopt;
    }

    // Runs a task on the measurement's thread and waits for its end.
    template <class T, class Make>
    T perform(Make make) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto value = std::make_shared<std::optional<T>>();
        auto error = std::make_shared<std::exception_ptr>();
        spawn(main, [](Make m, std::shared_ptr<std::optional<T>> v, std::shared_ptr<std::exception_ptr> e,
                       std::shared_ptr<std::atomic<bool>> d) -> Task<void> {
            try {
                Revisioned<T> got = co_await m();
                *v = std::move(got.reply);
            } catch (...) {
                *e = std::current_exception();
            }
            d->store(true);
        }(make, value, error, done));
        EXPECT_TRUE(comes_true([&] { return done->load(); }, 120s));
        if (*error) std::rethrow_exception(*error);
        return std::move(**value);
    }
    void perform(std::function<Task<void>()> make) {
        const auto task = begin(std::move(make));
        ASSERT_TRUE(comes_true([&] { return task->done.load(); }, 120s));
        if (task->error) std::rethrow_exception(task->error);
    }
    // A task on the measurement's thread, not waited for: `error` is to be read once `done`.
    struct Pending {
        std::atomic<bool> done{false};
        std::exception_ptr error;
    };
    std::shared_ptr<Pending> begin(std::function<Task<void>()> make) {
        auto pending = std::make_shared<Pending>();
        spawn(main, [](std::function<Task<void>()> m, std::shared_ptr<Pending> p) -> Task<void> {
            try {
                co_await m();
            } catch (...) {
                p->error = std::current_exception();
            }
            p->done.store(true);
        }(std::move(make), pending));
        return pending;
    }
};

// One run, its level rising 3 dB a second from -60 dB all along, reads the room within
// 1 dB from 50 Hz to 10 kHz: the analysis divides what it heard by the periodic test
// noise as played, so neither the noise's randomness nor the rise is left in the curve
// (read against the noise's nominal spectrum, even a run of 10 s strayed by 0.9 to
// 2.3 dB between 50 and 110 Hz).
//
// It keeps real-time deadlines end to end (the private server's graph, the 80 ms leases).
// It starts only once korveld has followed the
// engine onto the speakers (before that, korveld refuses the test signal), as a user
// measures.
TEST_F(RoomOnPipeWire, MeasuresTheKnownRoomAndItsCorrectionFlattensIt) {
    // An application plays (far below hearing), as one does when a user measures: the
    // engine's path runs while something plays through it.
    korvel::testing::Player player({{1000, -140}});
    ASSERT_TRUE(engineSteady()) << daemon->stderr_text();
    auto realize = [](const Preset& p) { return Curves::realized(p, korvel::testing::kRoomRateHz, false); };
    LiveRoomMeasurement room(client, std::make_shared<PipeWireMicCapture>(), 1s, realize);
    const OutputProfile output = *speakers();
    ASSERT_EQ(output.kind, OutputKind::speakers);

    perform([&]() -> Task<void> {
        co_await room.measure(kRoomMic, output, true, std::nullopt, 0, "17 Dec 2026");
        co_await room.verify(true, "17 Dec 2026");
    });
    ASSERT_TRUE(room.session() && room.result());
    EXPECT_FALSE(room.liveCapture().stopFailed.peek()) << "the daemon took the stop of the test signal";
    const auto measured = korvel::testing::roomShape(room.session()->baseline.db());
    const auto worst = korvel::testing::largestDifference(measured, korvel::testing::roomShape(korvel::testing::knownRoomOnGrid()));
    const double before = korvel::testing::deviationFromFlat(measured);
    std::cout << "room: largest difference from the known room " << worst.db << " dB at " << worst.hz
              << " Hz; deviation from flat " << before << " dB rms\n";
    EXPECT_LT(worst.db, 1.0) << worst.hz << " Hz";
    EXPECT_TRUE(room.result()->confidence.verified);
    EXPECT_FALSE(room.result()->preset.bands.empty());

    OutputProfile corrected;
    perform([&]() -> Task<void> { corrected = co_await room.accept(true, false); });
    ASSERT_TRUE(corrected.correction);
    EXPECT_EQ(*corrected.correction, room.result()->id);

    // Measured again, now through the correction it made, once the engine has crossfaded to it.
    ASSERT_TRUE(engineSteady()) << daemon->stderr_text();
    perform([&]() -> Task<void> { co_await room.measure(kRoomMic, corrected, true, std::nullopt, 0, "17 Dec 2026"); });
    const double after = korvel::testing::deviationFromFlat(korvel::testing::roomShape(room.session()->baseline.db()));
    std::cout << "room: deviation from flat after the correction " << after << " dB rms (before " << before << ")\n";
    EXPECT_LE(after, before / 3);
}

// With nothing else playing, no player keeps korvel's path running for the test signal:
// the measurement's first ask is refused until the path runs (where the graph rests, the
// ask wakes it) and is asked again, and the room is measured as exactly.
TEST_F(RoomOnPipeWire, WithNothingElsePlayingTheRoomIsMeasured) { measureOnce("with nothing else playing"); }

// A microphone that goes away while a run records it ends the measurement at once with
// what happened, not as a microphone that fell silent (which "stopped or heard too
// much") nor at the run's own limits: the audio server killed, and then, the server back
// with the microphone and the room measured again, the microphone's node destroyed, as
// when the program that made it ends. korveld stays up through both.
TEST_F(RoomOnPipeWire, AMicrophoneThatGoesAwayEndsTheMeasurementSayingWhy) {
    using Kind = MeasurementError::Kind;
    const auto destroyMicrophone = [&] {
        const nlohmann::json dump = nlohmann::json::parse(pw.run("pw-dump 2>/dev/null"), nullptr, false);
        for (const auto& o : dump.is_array() ? dump : nlohmann::json::array())
            if (o.is_object() && o.contains("info") && o["info"].is_object() && o["info"].contains("props") &&
                o["info"]["props"].value("node.name", "") == kRoomMic)
                return pw.run("pw-cli destroy " + std::to_string(o.value("id", -1L)) + " >/dev/null 2>&1 && echo done") ==
                       "done\n";
        return false;
    };
    struct Way {
        const char* what;
        std::function<bool()> takeAway;
        Kind kind;
        AppText said;
        bool measuredAfter;  // the room measured again once it is back
    };
    const Way ways[] = {
        {"the audio server killed", [&] { return pw.restart_server(); }, Kind::serverGone, AppText::microphoneServerGone, true},
        {"the microphone's node destroyed", destroyMicrophone, Kind::microphoneGone, AppText::microphoneGone, false},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        ASSERT_TRUE(engineSteady()) << daemon->stderr_text();
        ASSERT_TRUE(comes_true([&] {
            const auto mics = audio::list_microphones();
            return std::any_of(mics.begin(), mics.end(), [](const auto& m) { return m.uid == kRoomMic; });
        })) << "no virtual microphone";
        auto realize = [](const Preset& p) { return Curves::realized(p, korvel::testing::kRoomRateHz, false); };
        LiveRoomMeasurement room(client, std::make_shared<PipeWireMicCapture>(), 1s, realize);
        const OutputProfile output = *speakers();
        const auto run =
            begin([&]() -> Task<void> { co_await room.measure(kRoomMic, output, true, std::nullopt, 0, "17 Dec 2026"); });
        // Once the microphone records into the run.
        const bool recording = comes_true([&] {
            return pw.run("pw-link -l").find("|-> korvel.measurement:") != std::string::npos;
        });
        const bool taken = recording && way.takeAway();
        const auto takenAt = std::chrono::steady_clock::now();
        ASSERT_TRUE(comes_true([&] { return run->done.load(); }, 60s));
        ASSERT_TRUE(recording) << pw.run("pw-link -l");
        ASSERT_TRUE(taken);
        std::cout << "room: with " << way.what << ", the measurement ended "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - takenAt).count()
                  << " ms later\n";
        ASSERT_TRUE(run->error);
        try {
            std::rethrow_exception(run->error);
        } catch (const MeasurementError& e) {
            EXPECT_EQ(e.kind, way.kind) << e.what();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "ended with " << e.what();
        }
        EXPECT_EQ(MeasureRoom::messageFor(run->error).english, rawValue(way.said));
        ASSERT_FALSE(daemon->wait_ended(0s)) << daemon->stderr_text();
        if (way.measuredAfter) {
            // Once korveld has followed the server's restart (its engine made anew, which
            // moves the graph under a run that records meanwhile).
            ASSERT_TRUE(comes_true([&] {
                return daemon->stderr_text().find("the audio server restarted") != std::string::npos &&
                       pw.run("pw-metadata -n default 0 default.audio.sink 2>/dev/null").find(korvel::testing::kSpeakers) !=
                           std::string::npos;
            })) << daemon->stderr_text();
            ASSERT_TRUE(engineSteady()) << daemon->stderr_text();
            ASSERT_NO_FATAL_FAILURE(measureOnce((std::string("after ") + way.what).c_str()));
        }
    }
}

// The known room as a virtual source fed by pw-link from the speakers' monitor, rather
// than by the chain's own capture of it.
std::string roomLinkedByHand() {
    std::string room = korvel::testing::kKnownRoom;
    const std::string at = "target.object = \"test.speakers\" stream.capture.sink = true";
    room.replace(room.find(at), at.size(), "node.autoconnect = false");
    return room;
}

// `Fixture` with the room fed by hand: the speakers' monitor linked into it as a user
// links it with pw-link before korveld starts; `kPassive`, so that the link alone does
// not keep the speakers running (pw-link --passive).
template <class Fixture, bool kPassive>
struct LinkedByHand : Fixture {
    LinkedByHand() : Fixture(roomLinkedByHand()) {}
    void SetUp() override {
        auto& pw = this->pw;
        if (pw.unavailable()) GTEST_SKIP() << pw.why();
        ASSERT_TRUE(pw.ready()) << pw.why();
        ASSERT_TRUE(comes_true([&] {
            for (const char* side : {"FL", "FR"})
                pw.run(std::string("pw-link ") + (kPassive ? "--passive " : "") + korvel::testing::kSpeakers +
                       ":monitor_" + side + " test.room:input_MONO");
            const std::string links = pw.run("pw-link -l");
            return links.find("monitor_FL\n  |-> test.room:input_MONO") != std::string::npos &&
                   links.find("monitor_FR\n  |-> test.room:input_MONO") != std::string::npos;
        })) << pw.run("pw-link -l");
        Fixture::SetUp();
    }
};

// The same once the speakers rest: with a room that only listens (its capture of the
// speakers is passive, as a virtual microphone whose capture starts only when something
// records from it), the session manager suspends them half a second after the last
// sound. The measurement's recording wakes them with the microphone, and korvel's own
// output, which rests on passive links, must wake and play there before its test
// signal is granted.
struct RoomOnPipeWireAtRest : RoomOnPipeWire {
    static std::string listeningRoom() {
        std::string room = korvel::testing::kKnownRoom;
        const std::string at = "node.dont-reconnect = true";
        room.replace(room.find(at), at.size(), at + " node.passive = true");
        return room;
    }
    static constexpr const char* kQuickToSleep = "session.suspend-timeout-seconds = 0.5";
    explicit RoomOnPipeWireAtRest(const std::string& room = listeningRoom()) : RoomOnPipeWire(room, kQuickToSleep) {}
    bool suspended() { return comes_true([&] { return speakersState() == "suspended"; }, 30s); }
    // Three runs, each started once the session manager has suspended the speakers after
    // the one before.
    void measureThreeTimesFromSuspendedSpeakers(const char* what) {
        for (int run = 0; run < 3; ++run) {
            SCOPED_TRACE(run);
            ASSERT_TRUE(suspended()) << pw.run("pw-dump 2>/dev/null | grep -A2 '\"state\"'") << daemon->stderr_text();
            measureOnce(what);
            if (HasFatalFailure()) return;
        }
    }
};

TEST_F(RoomOnPipeWireAtRest, TheRoomIsMeasuredThreeTimesFromSuspendedSpeakers) {
    measureThreeTimesFromSuspendedSpeakers("from suspended speakers, a filter chain");
}

// The same through a virtual source fed by a passive pw-link from the speakers' monitor:
// suspended with nothing playing, they wake once the measurement records the source.
using RoomOnPipeWireAtRestThroughPwLink = LinkedByHand<RoomOnPipeWireAtRest, true>;

TEST_F(RoomOnPipeWireAtRestThroughPwLink, TheRoomIsMeasuredThreeTimesFromSuspendedSpeakers) {
    measureThreeTimesFromSuspendedSpeakers("from suspended speakers, through pw-link");
}

// A client that asks once, as a script would: the capture start that wakes the resting
// speakers is answered once they play, with a lease of its own length from then on.
TEST_F(RoomOnPipeWireAtRest, OneCaptureStartFromSuspendedSpeakersIsGranted) {
    ASSERT_TRUE(comes_true([&] { return speakersState() == "suspended"; }, 30s)) << daemon->stderr_text();
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t deadline =
        static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(now.tv_nsec) + 80'000'000ull;
    const json::Value body{{"device", korvel::testing::kSpeakers}, {"level_db", -60.0},  {"confirmed", true},
                           {"renew", false}, {"capture_deadline_ns", std::to_string(deadline)}};
    korvel::testing::HttpConnection http(daemon->port());
    const auto reply = http.exchange("POST", "/measure/stimulus", {{"Content-Type", "application/json"}}, body.dump());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200) << reply->body << "\n" << daemon->stderr_text();
    EXPECT_NE(reply->body.find("\"lease_ms\":80"), std::string::npos) << reply->body;
}

// The room measured three times from silence, nothing playing, through microphones that
// deliver samples of their own as soon as they are recorded (a start then finds them
// running before korvel's output does), each run once korvel has let its output rest
// after the one before: the known room as an ordinary (not passive) capture of the
// speakers' monitor, and the same room as a virtual source fed by an ordinary pw-link.
// Either keeps the speakers running (the server lets no sink rest while a capture of
// its monitor is linked, whatever asks it to suspend), so korvel's output rests on its
// passive links while the speakers play on.
struct RoomFromSilence : RoomOnPipeWire {
    explicit RoomFromSilence(const std::string& room = korvel::testing::kKnownRoom) : RoomOnPipeWire(room) {}
    // Whether korvel's output plays into the speakers only by passive links, as it does
    // at rest: it keeps them running only while a test signal asks for it.
    bool korvelRests() {
        const nlohmann::json dump = nlohmann::json::parse(pw.run("pw-dump 2>/dev/null"), nullptr, false);
        if (!dump.is_array()) return false;
        std::map<long, std::string> names;
        for (const auto& o : dump)
            if (o.is_object() && o.value("type", "").find("Interface:Node") != std::string::npos)
                names[o.value("id", -1L)] = o["info"]["props"].value("node.name", "");
        int links = 0;
        for (const auto& o : dump) {
            if (!o.is_object() || o.value("type", "").find("Interface:Link") == std::string::npos) continue;
            const auto& info = o["info"];
            if (names[info.value("output-node-id", -1L)].rfind("korvel.io.", 0) != 0 ||
                names[info.value("input-node-id", -1L)] != korvel::testing::kSpeakers)
                continue;
            ++links;
            const auto& passive = info["props"]["link.passive"];
            if (!(passive == true || passive == "true")) return false;
        }
        return links > 0;
    }
    void measureThreeTimes(const char* what) {
        for (int run = 0; run < 3; ++run) {
            SCOPED_TRACE(run);
            // At rest for a second, tens of the graph's cycles: a run asked as korvel lets
            // the output rest meets an engine the output still calls for a cycle or two.
            std::optional<std::chrono::steady_clock::time_point> since;
            ASSERT_TRUE(comes_true([&] {
                if (!korvelRests()) since.reset();
                else if (!since) since = std::chrono::steady_clock::now();
                return since && std::chrono::steady_clock::now() - *since >= 1s;
            }, 30s)) << pw.run("pw-dump 2>/dev/null | grep -B3 -A3 link.passive") << daemon->stderr_text();
            measureOnce(what);
            if (HasFatalFailure()) return;
        }
    }
};

TEST_F(RoomFromSilence, ThroughAnOrdinaryCaptureOfTheSpeakersMonitorTheRoomIsMeasuredThreeTimes) {
    measureThreeTimes("from silence, an ordinary capture");
}

using RoomFromSilenceThroughPwLink = LinkedByHand<RoomFromSilence, false>;

TEST_F(RoomFromSilenceThroughPwLink, TheRoomIsMeasuredThreeTimes) { measureThreeTimes("from silence, through pw-link"); }

// With a preset of the user's selected (a bell cut deep in the bass and a lower level),
// the test signal plays through it: the room is measured as exactly, the preset being
// no part of the room, and the correction verified through it keeps its bands.
struct RoomOnPipeWireWithAUserPreset : RoomOnPipeWire {
    RoomOnPipeWireWithAUserPreset() {
        const json::Value bell{{"type", 0}, {"bypass", false}, {"frequency", 116.0}, {"gain", -6.0},
                               {"bandwidth", 1.0}, {"q", 1.4}};
        userPreset = json::Value{{"id", "mine"}, {"name", "Mine"}, {"auto_preamp", false}, {"global", -3.0},
                                 {"bands", json::Value::array({bell})}};
    }
};

TEST_F(RoomOnPipeWireWithAUserPreset, TheRoomIsMeasuredWithoutThePreset) { measureOnce("with a user preset selected", true); }

// An application that starts playing as korveld starts (with the bundled plugins, as the
// application starts it), far below hearing: the measurement starts once the daemon has
// settled on the speakers and measures the room as exactly.
struct RoomOnPipeWireWithAPlayerFromTheStart : RoomOnPipeWire {
    korvel::testing::Player player{{{1000, -140}}};
};

TEST_F(RoomOnPipeWireWithAPlayerFromTheStart, TheRoomIsMeasured) { measureOnce("with a player from the start"); }

}  // namespace room_on_pipewire
}  // namespace
}  // namespace korvel::app
