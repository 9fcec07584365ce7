// The application's room measurement from its first run to a second one made through
// the correction the first left on the speakers, as a user measures again after using
// the result: over a daemon the test plays (its presets, outputs, fits, leases and trial
// corrections) and a microphone that hears the same noise each time, on virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "app/json/coding.h"
#include "base/json.h"
#include "app/measurement/live_room_measurement.h"
#include "app/measurement/measurement_error.h"
#include "app/measurement/measure_room_session.h"
#include "app/measurement/path_response.h"
#include "app/measurement/room_fit.h"
#include "app/runtime/virtual_executor.h"
#include "tests/app/fake_transport.h"
#include "tests/support/cookbook.h"

namespace korvel::app {
namespace {
namespace live_room_test {

using namespace std::chrono_literals;

constexpr double kRateHz = 48000;

// Hears white noise at about -30 dBFS (so the fit is asked to lift the low bands, whose
// share of white noise is small, to its limit of 6 dB) from the same seed at every start, in blocks of
// 5 ms at the pace of the executor's clock; while the daemon plays no test signal the
// room is quiet, 60 dB below that.
class NoiseMic final : public MicCapturing {
public:
    // `firstAfter`: how long after its start the first block comes (the server linking the
    // stream); none: never.
    NoiseMic(Executor& main, std::shared_ptr<bool> playing, std::optional<Executor::Duration> firstAfter = Executor::Duration{})
        : main_(main), playing_(std::move(playing)), firstAfter_(firstAfter) {}
    ~NoiseMic() override { stop(); }
    double sampleRate() const override { return kRateHz; }
    Task<bool> permission() override { co_return true; }
    void start(const std::string&, std::shared_ptr<MicMailbox> mailbox) override {
        ++starts;
        feeding_ = spawn(main_, [](std::shared_ptr<MicMailbox> box, std::shared_ptr<bool> playing,
                                   std::optional<Executor::Duration> first) -> Task<void> {
            if (!first) {
                co_await sleep(std::chrono::hours(1));
                co_return;
            }
            if (*first > Executor::Duration{}) co_await sleep(*first);
            std::mt19937 random(11);
            std::normal_distribution<float> noise(0, 0.03f);
            std::vector<float> block(240);
            for (;;) {
                const float gain = *playing ? 1.0f : 0.001f;
                for (float& s : block) s = noise(random) * gain;
                mic_mailbox_push(box->box(), block.data(), block.size());
                co_await sleep(5ms);
            }
        }(std::move(mailbox), playing_, firstAfter_));
    }
    void stop() override { feeding_.cancel(); }
    int starts = 0;

private:
    Executor& main_;
    std::shared_ptr<bool> playing_;
    std::optional<Executor::Duration> firstAfter_;
    Job feeding_;
};

// The daemon's side of a room measurement, answered at once: one output "speakers",
// the presets saved to it, and a fit of one fixed band.
struct PlayedDaemon {
    OutputProfile speakers{.uid = "speakers", .name = "Desk", .kind = OutputKind::speakers};
    std::vector<Preset> presets;
    Band fitted{.type = 0, .frequency = 1000, .gain = -4, .bandwidth = 1, .q = 1.4};
    std::vector<std::string> lines;
    std::vector<room_fit::Request> fits;
    bool trialHeld = false;
    std::shared_ptr<bool> playing = std::make_shared<bool>(false);  // the test signal
    // How many first renewals of a start to refuse as a run that ended (a start granted
    // so late in its lease that the lease ended before its renewal came).
    int lapsedStarts = 0;
    std::vector<bool> renewals;  // each granted lease request: whether it renewed
    std::size_t endAfter = 0;    // refuse every renewal once this many were granted (0: never)

    static HttpExchange ok(std::string body) { return HttpExchange{std::move(body), HttpResponse{true, 200, {}}}; }

    HttpExchange answer(const HttpRequest& request) {
        const std::string path = request.url.path(QUrl::FullyEncoded).toStdString();
        const std::string line = request.method + " " + path;
        lines.push_back(line);
        const std::string body = request.body.value_or("");
        if (line == "POST /measure/stimulus") {
            const bool renew = korvel::json::need(korvel::json::parse(body), "renew").get<bool>();
            if ((renew && lapsedStarts > 0 && !renewals.empty() && !renewals.back()) ||
                (renew && endAfter > 0 && renewals.size() >= endAfter)) {
                if (lapsedStarts > 0) --lapsedStarts;
                *playing = false;
                return HttpExchange{R"({"error":"the measurement ended: start a new confirmed run"})", HttpResponse{true, 409, {}}};
            }
            renewals.push_back(renew);
            *playing = true;
            return ok(R"({"device":"speakers","lease_ms":80})");
        }
        if (line == "POST /measure/stop") {
            *playing = false;
            return ok(R"({"lease_ms":0})");
        }
        if (line == "POST /measure/fit") {
            fits.push_back(json::decode<room_fit::Request>(body));
            return ok(json::encode(room_fit::Reply{0, {fitted}}));
        }
        if (line == "POST /outputs/speakers/trial-correction") {
            trialHeld = true;
            return ok("{}");
        }
        if (line == "DELETE /outputs/speakers/trial-correction") {
            trialHeld = false;
            return ok("{}");
        }
        if (line == "GET /presets") return ok(json::encode(presets));
        // Nothing in the test signal's path but the correction: a flat preset, no plugins.
        if (line == "GET /response") {
            PathResponse flat{{20.0, 20000.0}, {{0.0, 0.0}, {0.0, 0.0}}, std::nullopt};
            return ok(json::encode(flat));
        }
        if (line == "POST /presets") {
            const auto saved = json::decode<RoomPresets::Save>(body);
            Preset p;
            p.id = saved.id;
            p.name = saved.name;
            p.autoPreamp = saved.autoPreamp;
            p.description = saved.description;
            p.bands = saved.bands;
            presets.push_back(p);
            return ok(json::encode(p));
        }
        if (line == "POST /outputs/speakers") {
            speakers.correction = korvel::json::need(korvel::json::parse(body), "correction").get<std::string>();
            return ok(json::encode(speakers));
        }
        return HttpExchange{R"({"error":"not found"})", HttpResponse{true, 404, {}}};
    }

    Transport transport() {
        return [this](HttpRequest request) {
            return Async<HttpExchange>([this, request](Completion<HttpExchange> done, Executor&) -> Async<HttpExchange>::Abort {
                done.resolve(answer(request));
                return {};
            });
        };
    }
};

struct LiveRoom : ::testing::Test {
    VirtualExecutor main;
    PlayedDaemon daemon;
    std::shared_ptr<NoiseMic> mic = std::make_shared<NoiseMic>(main, daemon.playing);
    std::unique_ptr<LiveRoomMeasurement> room;

    void SetUp() override { room = measurement(mic); }
    // A measurement over the test's daemon with `microphone`, all on the test's clock: the
    // renewals' 80 ms deadlines too, so that a machine too busy to answer a fake exchange
    // within 80 ms of real time does not end the run.
    std::unique_ptr<LiveRoomMeasurement> measurement(std::shared_ptr<MicCapturing> microphone) {
        auto made = std::make_unique<LiveRoomMeasurement>(client(), std::move(microphone), 1s, nullptr, sameThread());
        made->setStimulusClock([this] {
            return static_cast<std::uint64_t>(std::chrono::nanoseconds(main.now().time_since_epoch()).count());
        });
        return made;
    }
    // The leases renewed on the test's virtual time too.
    LeaseThread::Maker sameThread() {
        return [this] { return std::shared_ptr<Executor>(std::shared_ptr<Executor>(), &main); };
    }
    ZovClient client() {
        ZovClient c;
        c.base = QUrl("http://127.0.0.1:7531");
        c.transport = daemon.transport();
        return c;
    }

    // Runs one step of the measurement to its end on virtual time; its error, if any.
    std::exception_ptr step(std::function<Task<void>()> make) {
        auto done = std::make_shared<bool>(false);
        auto error = std::make_shared<std::exception_ptr>();
        spawn(main, [](std::function<Task<void>()> m, std::shared_ptr<bool> d, std::shared_ptr<std::exception_ptr> e) -> Task<void> {
            try {
                co_await m();
            } catch (...) {
                *e = std::current_exception();
            }
            *d = true;
        }(std::move(make), done, error));
        for (int i = 0; i < 120 && !*done; ++i) main.advance(500ms);
        EXPECT_TRUE(*done) << "the step did not end within a minute";
        return *error;
    }
};

TEST_F(LiveRoom, MeasuresAgainThroughTheCorrectionItMade) {
    const std::string date = "1 Jan 2027";
    ASSERT_FALSE(step([&]() -> Task<void> { co_await room->measure("mic", daemon.speakers, true, std::nullopt, 0, date); }));
    ASSERT_FALSE(step([&]() -> Task<void> { co_await room->verify(true, date); }));
    ASSERT_TRUE(room->result() && room->result()->confidence.verified);
    EXPECT_FALSE(daemon.trialHeld) << "the trial correction was ended";

    OutputProfile corrected;
    ASSERT_FALSE(step([&]() -> Task<void> { corrected = co_await room->accept(true, false); }));
    ASSERT_TRUE(corrected.correction);
    ASSERT_EQ(daemon.presets.size(), 1u);
    EXPECT_EQ(*corrected.correction, daemon.presets[0].id);
    EXPECT_EQ(daemon.presets[0].bands, std::vector<Band>{daemon.fitted});

    // Measured again, now through the correction the first measurement made: the stored
    // preset is found and its bands are what the room already plays.
    for (int again = 0; again < 2; ++again) {
        SCOPED_TRACE(again);
        ASSERT_FALSE(step([&]() -> Task<void> { co_await room->measure("mic", corrected, true, std::nullopt, 0, date); }));
        ASSERT_TRUE(room->session());
        EXPECT_EQ(room->session()->previous, std::vector<Band>{daemon.fitted});
        ASSERT_FALSE(step([&]() -> Task<void> { co_await room->verify(true, date); }));
        ASSERT_TRUE(room->result() && room->result()->confidence.verified);
    }
    EXPECT_EQ(mic->starts, 6);

    // The microphone heard the same noise each time, so what the later fits were asked
    // for differs from the first only by the correction in place: the cookbook response
    // of its band.
    ASSERT_EQ(daemon.fits.size(), 3u);
    const auto& first = daemon.fits[0];
    int compared = 0;
    for (std::size_t later = 1; later < daemon.fits.size(); ++later) {
        ASSERT_EQ(daemon.fits[later].frequencies, first.frequencies);
        for (std::size_t i = 0; i < first.frequencies.size(); i += 8) {
            const double f = first.frequencies[i];
            const double bell = korvel::testing::cookbook_peak_db(daemon.fitted.frequency, daemon.fitted.gain,
                                                                  *daemon.fitted.q, f, kRateHz);
            const double before = first.equalization[i], after = daemon.fits[later].equalization[i];
            if (std::max(before, after) >= 6 || std::min(before, after) <= -12) continue;  // held to the limits
            EXPECT_NEAR(after - before, bell, 0.05) << f << " Hz";
            ++compared;
        }
    }
    EXPECT_GT(compared, 30);
}

// Quitting while the verifying run plays: the session's wind-down stops the run, the
// lease and the trial end, and nothing of the run remains; the measurement can start
// again afterwards.
TEST_F(LiveRoom, WindingDownDuringAVerifyingRunEndsItsLeaseAndTrial) {
    MeasureRoomSession session(*room, main);
    bool firstDone = false;
    auto outcome = std::make_shared<std::optional<MeasureRoomSession::Outcome>>();
    spawn(main, [](Task<MeasureRoomSession::Outcome> t, std::shared_ptr<std::optional<MeasureRoomSession::Outcome>> o) -> Task<void> {
        o->emplace(co_await std::move(t));
    }(session.measure("mic", daemon.speakers, std::nullopt, 0, "1 Jan 2027", [&] { firstDone = true; }), outcome));
    for (int i = 0; i < 60 && !(firstDone && daemon.trialHeld); ++i) main.advance(500ms);
    ASSERT_TRUE(firstDone && daemon.trialHeld) << "the verifying run did not start";
    main.advance(2s);
    const auto stopsBefore = std::count(daemon.lines.begin(), daemon.lines.end(), "POST /measure/stop");
    ASSERT_FALSE(step([&]() -> Task<void> { co_await session.finish(5s); }));
    ASSERT_TRUE(*outcome);
    EXPECT_EQ((*outcome)->kind, MeasureRoomSession::Outcome::Kind::stopped);
    EXPECT_FALSE(daemon.trialHeld);
    EXPECT_EQ(std::count(daemon.lines.begin(), daemon.lines.end(), "POST /measure/stop"), stopsBefore + 1);
    EXPECT_FALSE(room->result());
    EXPECT_FALSE(room->running());

    ASSERT_FALSE(step([&]() -> Task<void> { co_await room->measure("mic", daemon.speakers, true, std::nullopt, 0, "d"); }));
    EXPECT_TRUE(room->session());
}

// A start the daemon granted so late in its lease that the lease ended before the first
// renewal came (a busy engine right after waking the output) is started again: the run
// had not begun. Once a renewal has held, a lease that ends ends the run.
TEST_F(LiveRoom, AStartWhoseLeaseEndedBeforeItsFirstRenewalIsStartedAgain) {
    daemon.lapsedStarts = 2;
    ASSERT_FALSE(step([&]() -> Task<void> { co_await room->measure("mic", daemon.speakers, true, std::nullopt, 0, "d"); }));
    EXPECT_TRUE(room->session());
    ASSERT_GE(daemon.renewals.size(), 4u);
    EXPECT_EQ(std::vector<bool>(daemon.renewals.begin(), daemon.renewals.begin() + 4),
              (std::vector<bool>{false, false, false, true}))
        << "started three times, then renewed";
    EXPECT_EQ(daemon.lapsedStarts, 0);

    daemon.renewals.clear();
    daemon.endAfter = 5;
    const std::exception_ptr error =
        step([&]() -> Task<void> { co_await room->measure("mic", daemon.speakers, true, std::nullopt, 0, "d"); });
    ASSERT_TRUE(error);
    try {
        std::rethrow_exception(error);
    } catch (const ZovError& e) {
        EXPECT_EQ(e.status, 409);
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    EXPECT_EQ(daemon.renewals.size(), 5u) << "not started again";
    EXPECT_FALSE(room->session());
}

// A microphone that does not hear the speakers (another room's, or muted) hears only
// the quiet room once the test signal plays: the run gives up with notHeard rather than
// analysing 10 s of silence into a room, stops the signal and keeps nothing; the next
// run, with the microphone that hears it, measures.
TEST_F(LiveRoom, AMicrophoneThatDoesNotHearTheSignalEndsTheRunAndStopsIt) {
    auto deaf = std::make_shared<NoiseMic>(main, std::make_shared<bool>(false));
    auto made = measurement(deaf);
    LiveRoomMeasurement& elsewhere = *made;
    const std::exception_ptr error =
        step([&]() -> Task<void> { co_await elsewhere.measure("mic", daemon.speakers, true, std::nullopt, 0, "d"); });
    ASSERT_TRUE(error);
    try {
        std::rethrow_exception(error);
    } catch (const MeasurementError& e) {
        EXPECT_EQ(e.kind, MeasurementError::Kind::notHeard);
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    EXPECT_FALSE(*daemon.playing) << "the test signal was stopped";
    EXPECT_EQ(std::count(daemon.lines.begin(), daemon.lines.end(), "POST /measure/fit"), 0);
    EXPECT_FALSE(elsewhere.session() || elsewhere.result());
    EXPECT_FALSE(elsewhere.liveCapture().running.peek());

    ASSERT_FALSE(step([&]() -> Task<void> { co_await room->measure("mic", daemon.speakers, true, std::nullopt, 0, "d"); }));
    EXPECT_TRUE(room->session());
}

// A microphone's first buffer comes once the audio server has linked its stream, which on
// a busy computer takes longer than the 100 ms gap that ends a flowing recording: one that
// starts late still measures; one that never delivers is unavailable after 2 s, having
// asked for no test signal.
TEST_F(LiveRoom, AMicrophoneGetsTimeToStartAndOneThatNeverDeliversIsUnavailable) {
    struct Case {
        std::optional<Executor::Duration> firstAfter;
        std::optional<MeasurementError::Kind> error;
    };
    for (const Case& c : {Case{1500ms, std::nullopt}, Case{std::nullopt, MeasurementError::Kind::unavailable}}) {
        SCOPED_TRACE(c.firstAfter ? "late" : "never");
        daemon.lines.clear();
        auto mic = std::make_shared<NoiseMic>(main, daemon.playing, c.firstAfter);
        auto made = measurement(mic);
        LiveRoomMeasurement& room = *made;
        const std::exception_ptr error =
            step([&]() -> Task<void> { co_await room.measure("mic", daemon.speakers, true, std::nullopt, 0, "d"); });
        std::optional<MeasurementError::Kind> kind;
        try {
            if (error) std::rethrow_exception(error);
        } catch (const MeasurementError& e) {
            kind = e.kind;
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
        EXPECT_EQ(kind, c.error);
        EXPECT_EQ(room.session().has_value(), !c.error);
        EXPECT_EQ(std::count(daemon.lines.begin(), daemon.lines.end(), "POST /measure/stimulus") > 0, !c.error);
        EXPECT_FALSE(*daemon.playing);
        EXPECT_FALSE(room.liveCapture().running.peek());
    }
}

}  // namespace live_room_test
}  // namespace
}  // namespace korvel::app
