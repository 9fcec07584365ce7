/*
 * Measures a room in two coroutine halves that hand over through `session_` and `result_`.
 * `measure` captures a baseline, takes the playback path out of it, has bands fitted and stores
 * them; `verify` plays those bands as a trial, captures again and replaces `result_` with the
 * bands that held up. During the trial two helper tasks share a `TrialHold` with `verify`: one
 * renews the trial, the other cancels the capture when renewals stay out. `save` and `accept` then
 * work on the stored result. `running_` keeps the halves from overlapping.
 */
#include "app/measurement/live_room_measurement.h"

#include <QUuid>

#include "app/measurement/measurement_error.h"
#include "app/measurement/path_response.h"
#include "app/measurement/room_fit.h"
#include "app/runtime/spawned.h"

namespace korvel::app {

namespace {

using namespace std::chrono_literals;

constexpr auto kTrialHold = 3s;
constexpr auto kWatchdogMargin = 250ms;
// One full hold plus 250 ms, so a trial under the same 3 s limit that nobody renews has run out
// before the second attempt.
constexpr auto kConflictWait = 3250ms;

std::string roomId() {
    return "room-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString();
}

}  // namespace

// What one verification shares with the tasks that keep its trial in place.
struct LiveRoomMeasurement::TrialHold {
    // When the last successful trial request was sent, not when it was answered; the hold is
    // counted from here.
    Executor::TimePoint since;
    bool lapsed = false;
    Job capturing;
    void lapse() {
        lapsed = true;
        capturing.cancel();
    }
};

LiveRoomMeasurement::LiveRoomMeasurement(ZovClient client, std::shared_ptr<MicCapturing> mic, Executor::Duration renewal,
                                         std::function<std::vector<Band>(const Preset&)> realize,
                                         LeaseThread::Maker leases)
    : client_(client), capture_(std::move(mic), client, std::move(leases)), renewal_(renewal), realize_(std::move(realize)) {
    run_ = [this](std::string uid, OutputProfile output, bool confirmed, std::optional<MicCalibration> calibration) {
        return capture_.run(std::move(uid), std::move(output), confirmed, std::move(calibration));
    };
}

void LiveRoomMeasurement::checkCancelled() const {
    if (cancelled_) throw Cancelled();
}

// Both halves end here, so a verified result gets a new room id and counts as unsent, even if the
// unverified one was saved before.
RoomResult LiveRoomMeasurement::build(const OutputProfile& output, const std::string& date, std::vector<Band> bands,
                                      RoomConfidence confidence) const {
    const std::string name = output.name.value_or("This output");
    Preset preset;
    preset.name = "Room \u2013 " + name + " \u2013 " + date;
    preset.kind = Kind::parametric;
    preset.autoPreamp = true;
    preset.description = RoomPresets::note(name, date);
    preset.bands = std::move(bands);
    return RoomResult{std::move(preset), roomId(), std::move(confidence), false};
}

Task<void> LiveRoomMeasurement::measure(std::string inputUID, OutputProfile output, bool confirmed,
                                        std::optional<MicCalibration> calibration, double tilt, std::string date) {
    if (running_) throw MeasurementError(MeasurementError::Kind::busy);
    if (!confirmed || output.kind != OutputKind::speakers) throw MeasurementError(MeasurementError::Kind::notConfirmed);
    running_ = true;
    cancelled_ = false;
    // Cleared up front: a measurement that fails or is cancelled leaves no result and no session,
    // rather than those of the one before.
    result_.reset();
    session_.reset();
    // Lowers `running_` however the coroutine ends, by return, by exception or by being destroyed
    // while it waits.
    struct Idle {
        bool& running;
        ~Idle() { running = false; }
    } idle{running_};
    // The bands the output's correction already plays while the baseline is recorded; empty when
    // the output has none. The fit needs them because the microphone hears the room through them.
    std::vector<Band> previous;
    if (output.correction) {
        const RoomPresets presets{client_};
        auto found = co_await presets.stored(*output.correction);
        if (!found) throw MeasurementError(MeasurementError::Kind::unavailable);
        previous = realize_ ? realize_(*found) : found->bands;
    }
    checkCancelled();
    // Checked after the wait above, which may have used up the time left. Reaching the deadline
    // exactly is too late.
    if (capture_.confirmationDeadlineNs && capture_.clockNs() >= *capture_.confirmationDeadlineNs)
        throw MeasurementError(MeasurementError::Kind::notConfirmed);
    // The run is heard through what plays (the preset, its plugins) and the correction;
    // the fit reasons about the room through the correction alone.
    const std::vector<double> path = co_await pathOnRoomGrid(client_);
    checkCancelled();
    const RoomRun heard = co_await run_(inputUID, output, true, calibration);
    RoomRun baseline = withoutPath(heard, path);
    checkCancelled();
    auto bands = co_await room_fit::fit(baseline, calibration, tilt, client_, previous);
    checkCancelled();
    // The empty argument is the second run, which only `verify` can supply.
    RoomConfidence confidence(baseline, std::nullopt, calibration.has_value());
    // The session copies `bands` before the next statement moves them into the result.
    session_ = Session{inputUID, output, calibration, baseline, bands, previous};
    result_ = build(output, date, std::move(bands), std::move(confidence));
}

// Sleeps until 250 ms before the hold ends, then looks again, because a renewal may have moved
// `since`. With `since` at 0 s it wakes at 2.75 s; if a renewal sent at 2 s has succeeded by then,
// the next mark is 4.75 s and the loop goes on.
Task<void> LiveRoomMeasurement::watchTrial(std::shared_ptr<TrialHold> h) {
    Executor& ex = co_await currentExecutor();
    for (;;) {
        const auto mark = h->since + kTrialHold - kWatchdogMargin;
        if (ex.now() < mark) co_await sleep(mark - ex.now());
        if (ex.now() < h->since + kTrialHold - kWatchdogMargin) continue;
        h->lapse();
        co_return;
    }
}

Task<bool> LiveRoomMeasurement::renewTrial(std::shared_ptr<TrialHold> h, RoomPresets p, std::string uid,
                                           std::vector<Band> bands, Executor::Duration every) {
    Executor& ex = co_await currentExecutor();
    for (;;) {
        co_await sleep(every);
        // Taken before the request, so the time the answer takes counts against the new hold.
        const auto attempt = ex.now();
        bool ok = true;
        try {
            co_await p.trial(bands, uid);
        } catch (const Cancelled&) {
            // Cancelling is how `verify` ends this loop; taken for a failed renewal, it would mark
            // a good trial as lapsed.
            throw;
        } catch (...) {
            ok = false;
        }
        // A renewal sent too late does not count even when it succeeds, since the trial may have
        // been interrupted. With `since` at 10 s, an attempt at 12.9 s extends the hold and one at
        // 13 s lapses it.
        if (ok && attempt < h->since + kTrialHold) {
            h->since = attempt;
            continue;
        }
        h->lapse();
        co_return false;
    }
}

Task<void> LiveRoomMeasurement::verify(bool confirmed, std::string date) {
    if (running_) throw MeasurementError(MeasurementError::Kind::busy);
    if (!confirmed || !session_ || !result_ || result_->confidence.verified)
        throw MeasurementError(MeasurementError::Kind::notConfirmed);
    running_ = true;
    cancelled_ = false;
    struct Idle {
        bool& running;
        ~Idle() { running = false; }
    } idle{running_};
    const Session session = *session_;
    const RoomPresets presets{client_};
    Executor& main = co_await currentExecutor();
    auto hold = std::make_shared<TrialHold>();
    hold->since = main.now();
    if (trialPlays) trialPlays();

    Job watchdog, renewing;
    std::optional<Spawned<bool>> renewLoop;
    std::exception_ptr failure;
    std::optional<RoomRun> run;
    std::optional<std::vector<double>> verificationPath;
    try {
        try {
            co_await presets.trial(session.bands, session.output.uid);
        } catch (const ZovError& e) {
            // Only a conflict is retried, and only once. The retry stands after the handler
            // because a coroutine cannot `co_await` inside a `catch` block.
            if (e.status != 409) throw;
            failure = std::current_exception();
        }
        if (failure) {
            failure = nullptr;
            co_await sleep(kConflictWait);
            checkCancelled();
            // Started anew, because after the 3.25 s wait the first time stamp would already lie
            // outside the 3 s hold.
            hold->since = main.now();
            co_await presets.trial(session.bands, session.output.uid);
        }
        watchdog = spawn(main, watchTrial(hold));
        ZovClient renewalClient = client_;
        // Below the 3 s hold, so that a single unanswered renewal does not use up a whole hold.
        renewalClient.timeout = 2s;
        renewLoop = start<bool>(main, renewTrial(hold, RoomPresets{renewalClient}, session.output.uid, session.bands, renewal_));
        checkCancelled();
        verificationPath = co_await pathOnRoomGrid(client_);
        checkCancelled();
        if (capture_.confirmationDeadlineNs && capture_.clockNs() >= *capture_.confirmationDeadlineNs)
            throw MeasurementError(MeasurementError::Kind::notConfirmed);
        auto capturing = start<RoomRun>(main, run_(session.inputUID, session.output, true, session.calibration));
        hold->capturing = capturing.job;
        // The trial may have lapsed during the path request, when `hold->capturing` was still an
        // empty job and `lapse` had no run to cancel.
        if (hold->lapsed) capturing.job.cancel();
        try {
            run = co_await outcomeOf(capturing);
        } catch (const Cancelled&) {
            capturing.job.cancel();
            capture_.cancel();
            throw;
        }
        // The watchdog needs a turn on this same executor and may not have had it yet, so the
        // clock is asked directly.
        if (main.now() >= hold->since + kTrialHold) hold->lapsed = true;
    } catch (...) {
        // Kept rather than passed on, because the trial has to be ended first, and that takes a
        // `co_await`.
        failure = std::current_exception();
    }
    // End the trial once, after the last renewal request.
    watchdog.cancel();
    if (renewLoop) {
        renewLoop->job.cancel();
        try {
            // A renewal still under way could put the trial back after `endTrial`, so the loop
            // must be over first; its own outcome no longer matters.
            co_await outcomeOf(*renewLoop);
        } catch (...) {
        }
    }
    co_await presets.endTrial(session.output.uid);
    if (failure) {
        // A lapse ends the run by cancelling it, so the kept failure may be a bare `Cancelled`;
        // the lapse is reported in its place.
        if (hold->lapsed) throw MeasurementError(MeasurementError::Kind::trialLapsed);
        std::rethrow_exception(failure);
    }
    checkCancelled();
    // A run that finished is refused as well, since part of it may have been recorded without the
    // trial's bands.
    if (hold->lapsed) throw MeasurementError(MeasurementError::Kind::trialLapsed);
    const RoomRun verification = withoutPath(*run, *verificationPath);
    auto kept = room_fit::verified(session.bands, session.baseline, verification, session.previous);
    RoomConfidence confidence(session.baseline, verification, session.calibration.has_value());
    result_ = build(session.output, date, std::move(kept), std::move(confidence));
}

// A result whose preset has an id is returned if that preset is still stored, and saved again
// under a new room id if it is gone. One that was sent but never confirmed is looked up by its
// room id first, so a save whose answer was lost is not made twice.
Task<Preset> LiveRoomMeasurement::save() {
    if (running_) throw MeasurementError(MeasurementError::Kind::busy);
    if (!result_) throw MeasurementError(MeasurementError::Kind::unavailable);
    const RoomPresets presets{client_};
    RoomResult copy = *result_;
    Preset preset = copy.preset;
    std::string id = copy.id;
    if (!preset.id.empty()) {
        if (auto found = co_await presets.stored(preset.id)) co_return copy.preset;
        preset.id.clear();
        id = roomId();
        // `discard` or a new measurement may change `result_` during a wait, so it is written only
        // while it still holds the result this call began with.
        if (result_ && result_->id == copy.id) result_ = RoomResult{preset, id, copy.confidence, false};
    } else if (copy.sent) {
        if (auto found = co_await presets.stored(copy.id)) {
            if (result_ && result_->id == copy.id) result_ = RoomResult{*found, copy.id, copy.confidence, true};
            co_return *found;
        }
    }
    // Set before the request, so that after a lost answer the next call knows to look for the
    // preset.
    if (result_ && result_->id == id) result_->sent = true;
    Preset stored = co_await presets.save(preset, id);
    if (result_ && result_->id == id) result_ = RoomResult{stored, id, copy.confidence, true};
    co_return stored;
}

Task<OutputProfile> LiveRoomMeasurement::accept(bool confirmed, bool oneClick) {
    if (running_) throw MeasurementError(MeasurementError::Kind::busy);
    if (!session_ || !result_ || !result_->confidence.verified) throw MeasurementError(MeasurementError::Kind::unavailable);
    if (!confirmed || session_->output.kind != OutputKind::speakers || (oneClick && result_->confidence.score < 50))
        throw MeasurementError(MeasurementError::Kind::notConfirmed);
    // Copied because `save` waits, and the session and result may be discarded meanwhile.
    const OutputProfile output = session_->output;
    const RoomConfidence confidence = result_->confidence;
    Preset stored = co_await save();
    const RoomPresets presets{client_};
    co_return co_await presets.accept(stored, output, confidence, true, oneClick);
}

void LiveRoomMeasurement::discard() {
    if (running_) return;
    result_.reset();
    session_.reset();
}

void LiveRoomMeasurement::stop() {
    // The flag stops the steps around a capture, the call below a capture under way. The next
    // `measure` or `verify` lowers the flag again.
    cancelled_ = true;
    capture_.cancel();
}

}  // namespace korvel::app
