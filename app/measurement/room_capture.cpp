#include "app/measurement/room_capture.h"

#include <time.h>

#include <cmath>
#include <mutex>
#include <vector>

#include "app/measurement/measurement_error.h"
#include "app/measurement/room_analyzer.h"
#include "app/measurement/room_run_length.h"
#include "app/support/log.h"

namespace korvel::app {

namespace {

using namespace std::chrono_literals;

struct LeaseRequest {
    std::string device;
    double levelDb = RoomCapture::kLevelDb;
    bool confirmed = true;
    bool renew = false;
    std::string captureDeadlineNs;
    std::optional<std::uint64_t> controllerGeneration;
};
struct Lease {
    std::optional<std::string> device;
    std::int64_t leaseMs = 0;
};

[[noreturn]] void fail(MeasurementError::Kind kind) { throw MeasurementError(kind); }

}  // namespace

}  // namespace korvel::app

namespace korvel::app::json {
KORVEL_APP_KEYS(LeaseRequest,
    key("device", &T::device), key("level_db", &T::levelDb), key("confirmed", &T::confirmed), key("renew", &T::renew),
    key("capture_deadline_ns", &T::captureDeadlineNs), key("controller_generation", &T::controllerGeneration));
KORVEL_APP_KEYS(Lease, key("device", &T::device), key("lease_ms", &T::leaseMs));
}  // namespace korvel::app::json

namespace korvel::app {

std::uint64_t stimulusClockNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(t.tv_nsec);
}

// What a run shares with its renewal, which runs on another thread.
struct RoomCapture::LeaseState {
    std::atomic<bool> ready{false};  // the first lease was granted
    std::mutex lock;
    std::exception_ptr error;  // why the renewal stopped; guarded by lock

    std::exception_ptr failure() {
        std::lock_guard guard(lock);
        return error;
    }
    void fail(std::exception_ptr why) {
        std::lock_guard guard(lock);
        error = std::move(why);
    }
};

RoomCapture::RoomCapture(std::shared_ptr<MicCapturing> mic, ZovClient client, LeaseThread::Maker leases)
    : mic_(std::move(mic)), client_(std::move(client)), leases_(std::move(leases)) {
    client_.timeout = 100ms;
}

Task<RoomRun> RoomCapture::run(std::string inputUID, OutputProfile output, bool confirmed,
                               std::optional<MicCalibration> calibration) {
    if (!confirmed || output.kind != OutputKind::speakers || inputUID.empty()) fail(MeasurementError::Kind::notConfirmed);
    if (running.peek()) fail(MeasurementError::Kind::busy);
    const auto generation = controllerGeneration;
    const auto confirmation = confirmationDeadlineNs;
    running.set(true);
    cancelled_ = false;
    progress.set(0);
    stopFailed.set(false);
    struct Idle {
        RoomCapture* self;
        ~Idle() {
            self->mic_->stop();
            self->running.set(false);
        }
    } idle{this};

    if (!co_await mic_->permission()) fail(MeasurementError::Kind::unavailable);
    if (cancelled_) throw Cancelled();
    if (confirmation && clockNs() >= *confirmation) fail(MeasurementError::Kind::notConfirmed);
    auto mailbox = std::make_shared<MicMailbox>(kSlots);
    auto state = std::make_shared<LeaseState>();
    Executor& main = co_await currentExecutor();
    LeaseThread leases(leases_);

    std::exception_ptr failure;
    std::optional<RoomAnalyzer> analyzer;
    try {
        mic_->start(inputUID, mailbox);
        analyzer.emplace(mic_->sampleRate(), true);
        const double rate = mic_->sampleRate();
        const double length = roomRunSeconds();
        const auto start = main.now();
        std::optional<Executor::TimePoint> lastHeard;
        std::size_t analysed = 0;
        std::vector<float> chunk(kSlots);
        // What the microphone heard before the first lease, and the block since it that
        // is being weighed against it, until the signal is heard.
        double floorSquares = 0, blockSquares = 0;
        std::size_t floorCount = 0, blockCount = 0;
        const auto blockLength = static_cast<std::size_t>(std::ceil(kHeardBlockSeconds * rate));
        std::optional<Executor::TimePoint> leased;
        bool heard = false;
        while (static_cast<double>(analysed) / rate < length) {
            if (cancelled_) throw Cancelled();
            if (auto end = mic_->ended()) fail(*end);
            if (mic_mailbox_failed(mailbox->box())) fail(MeasurementError::Kind::unsafeInput);
            if (auto why = state->failure()) std::rethrow_exception(why);
            const bool ready = state->ready.load();
            // What the microphone heard before the first lease is the quiet it is weighed against,
            // not the signal: it is dropped unread once the lease is granted.
            if (ready && !leased) mic_mailbox_read(mailbox->box(), chunk.data(), kSlots);
            const auto got = mic_mailbox_read(mailbox->box(), chunk.data(), kSlots);
            const auto now = main.now();
            if (ready && !leased) leased = now;
            if (got > 0) {
                lastHeard = now;
                const std::span<const float> samples(chunk.data(), got);
                double squares = 0;
                for (float x : samples) squares += static_cast<double>(x) * x;
                if (heard) {
                    analyzer->append(samples);
                    analysed += got;
                } else if (!ready) {
                    floorSquares += squares;
                    floorCount += got;
                } else {
                    blockSquares += squares;
                    blockCount += got;
                    if (blockCount >= blockLength) {
                        const double floor = floorCount > 0 ? floorSquares / static_cast<double>(floorCount) : 0.0;
                        const double level = blockSquares / static_cast<double>(blockCount);
                        heard = level >= std::pow(10.0, kHeardFloorDb / 10) &&
                                level >= floor * std::pow(10.0, kHeardAboveDb / 10);
                        blockSquares = 0;
                        blockCount = 0;
                    }
                }
                levelDB.set(10 * std::log10(std::max(squares / static_cast<double>(got), 1e-30)));
            }
            if (!lastHeard && now - start >= kFirstSamplesWithin) fail(MeasurementError::Kind::unavailable);
            if ((lastHeard && now - *lastHeard >= 100ms) || now - start >= 20s) fail(MeasurementError::Kind::unsafeInput);
            if (!heard && leased && now - *leased >= kHeardWithin) fail(MeasurementError::Kind::notHeard);
            if (got > 0 && !leases.started()) leases.start(renew(client_, output, mailbox, state, generation, confirmation));
            progress.set(std::min(static_cast<double>(analysed) / rate / length, 1.0));
            co_await sleep(5ms);
        }
    } catch (...) {
        failure = analyzer ? reasonOf(std::current_exception()) : std::current_exception();
    }
    mic_->stop();
    // The lease ends whatever ended the run, also when this task was cancelled.
    try {
        co_await finish(leases);
    } catch (const Cancelled&) {
    }
    if (failure) std::rethrow_exception(failure);
    co_return analyzer->finish(calibration);
}

std::exception_ptr RoomCapture::reasonOf(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Cancelled&) {
        return failure;
    } catch (...) {
    }
    const auto end = mic_->ended();
    return end ? std::make_exception_ptr(MeasurementError(*end)) : failure;
}

Task<void> RoomCapture::finish(LeaseThread& leases) {
    leases.cancel();
    Executor& main = co_await currentExecutor();
    auto stopped = std::make_shared<std::optional<Completion<void>>>();
    auto stopDone = std::make_shared<bool>(false);
    spawn(main, [](RoomCapture* self, std::shared_ptr<std::optional<Completion<void>>> waiter,
                   std::shared_ptr<bool> done) -> Task<void> {
        co_await self->stopLease();
        *done = true;
        if (*waiter) (*waiter)->resolve();
    }(this, stopped, stopDone));
    // The awaited operations are named locals: a lambda temporary in a co_await
    // expression has its captures destroyed twice by this compiler, which let the
    // shared state go while the renewal and the stop still wrote to it.
    Async<void> renewalEnds = leases.ended();
    co_await renewalEnds;
    if (!*stopDone) {
        Async<void> stopEnds([stopped, stopDone](Completion<void> c, Executor&) -> Async<void>::Abort {
            if (*stopDone) c.resolve();
            else *stopped = c;
            return {};
        });
        co_await stopEnds;
    }
}

Task<void> RoomCapture::stopLease() {
    try {
        // An empty JSON object: the daemon takes a POST only as JSON.
        co_await client_.revisioned<Lease, EmptyReply>("POST", "/measure/stop", EmptyReply{});
    } catch (...) {
        stopFailed.set(true);
    }
}

Task<void> RoomCapture::renew(ZovClient client, OutputProfile output, std::shared_ptr<MicMailbox> mailbox,
                              std::shared_ptr<LeaseState> state, std::optional<std::uint64_t> generation,
                              std::optional<std::uint64_t> confirmation) {
    Executor& here = co_await currentExecutor();
    // korveld holds the first lease while an output that rests with nothing playing
    // wakes for the signal; should it still refuse it, it is asked for again, for a while.
    //
    // A start is granted only once the engine has taken it, which can be late in its
    // 80 ms (right after a wake, the engine is still settling on the output): what is
    // left of the lease may end before the first renewal arrives, and the renewal is
    // refused as a run that ended. Until a renewal has held, the run has not begun: such
    // a refusal starts it again, within the same time as a refused start.
    const auto startBy = here.now() + kWakeWithin;
    // korveld answers a start once the output it woke plays (within 1.5 s): the start
    // waits as long as the whole wake may take, a renewal only its short lease.
    ZovClient starting = client;
    starting.timeout = kWakeWithin;
    bool started = false, renewed = false;
    // The last renewal that held: when it was sent and how long its exchange took, told
    // in the log when the next one is refused, beside the daemon's view of the gap.
    std::optional<Executor::TimePoint> lastSent;
    std::chrono::milliseconds lastTrip{0};
    try {
        for (;;) {
            if (cancelled_ || mic_mailbox_failed(mailbox->box())) co_return;
            const auto sent = here.now();
            const auto next = sent + kRenewEvery;
            const std::uint64_t deadline = clockNs() + 80'000'000ull;
            if (!started && confirmation && clockNs() >= *confirmation) fail(MeasurementError::Kind::notConfirmed);
            LeaseRequest body{output.uid, kLevelDb, true, started, std::to_string(deadline), generation};
            std::optional<Revisioned<Lease>> reply;
            try {
                reply = co_await (started ? client : starting)
                            .revisioned<Lease, LeaseRequest>("POST", "/measure/stimulus", std::move(body));
            } catch (const ZovError& refused) {
                if (renewed && lastSent)
                    appLog("korvel: a room measurement's renewal was refused: sent " +
                           std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(sent - *lastSent).count()) +
                           " ms after the one before, whose exchange took " + std::to_string(lastTrip.count()) + " ms");
                if (renewed || refused.status != 409 || here.now() >= startBy) throw;
            }
            if (!reply) {
                started = false;
                co_await sleep(30ms);
                continue;
            }
            // A start that woke a resting output is answered once korveld plays there, its
            // lease counted from then: only a renewal must come back before its deadline.
            if (cancelled_ || mic_mailbox_failed(mailbox->box()) || (started && clockNs() >= deadline) ||
                reply->reply.device != output.uid || reply->reply.leaseMs != 80)
                fail(MeasurementError::Kind::unavailable);
            lastTrip = std::chrono::duration_cast<std::chrono::milliseconds>(here.now() - sent);
            lastSent = sent;
            renewed = started;
            started = true;
            state->ready.store(true);
            if (here.now() < next) co_await sleep(next - here.now());
        }
    } catch (...) {
        state->fail(std::current_exception());
    }
}

}  // namespace korvel::app
