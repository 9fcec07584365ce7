/*
 * Each public request becomes a closure in queue_, and a single runner coroutine awaits the
 * closures one by one and passes their outcome to the task the caller got. A measurement runs as a
 * job of its own, kept in work_, so that stop can cancel it while the runner is waiting for it.
 * stopRequested_ is set by stop, cleared by measure and read before and after the runs. alive_ is
 * shared with the runner, which must not touch the session once the destructor has cleared it.
 */
#include "app/measurement/measure_room_session.h"

#include "app/measurement/measurement_error.h"

namespace korvel::app {

MeasureRoomSession::MeasureRoomSession(RoomFlow& room, Executor& main) : room_(room), main_(main) {}

MeasureRoomSession::~MeasureRoomSession() {
    *alive_ = false;
    if (work_) work_->job.cancel();
    runner_.cancel();
}

template <class T>
Task<T> MeasureRoomSession::submit(std::function<Task<T>()> operation) {
    // The state in the slot is shared by the queue entry, which fills it, and the returned task,
    // which waits on it. The entry is queued during the call, so the order is that of the calls,
    // not of the awaits.
    Spawned<T> slot;
    queue_.push_back([operation = std::move(operation), state = slot.state]() -> Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await operation();
                state->outcome.emplace(std::in_place_index<0>);
            } else {
                state->outcome.emplace(std::in_place_index<0>, co_await operation());
            }
        } catch (...) {
            state->outcome.emplace(std::in_place_index<1>, std::current_exception());
        }
        for (const auto& waiter : std::exchange(state->waiters, {})) detail::settle<T>(waiter, *state->outcome);
    });
    pump();
    // The slot is a parameter because parameters are kept in the coroutine's frame, while captures
    // would go with the temporary lambda.
    return [](Spawned<T> s) -> Task<T> { co_return co_await outcomeOf(s); }(std::move(slot));
}

void MeasureRoomSession::pump() {
    if (pumping_) return;
    pumping_ = true;
    runner_ = spawn(main_, [](MeasureRoomSession* self, std::shared_ptr<bool> alive) -> Task<void> {
        while (*alive && !self->queue_.empty()) {
            // Moved into a local so that the closure's captures live until its coroutine has
            // finished.
            auto operation = std::move(self->queue_.front());
            self->queue_.pop_front();
            co_await operation();
        }
        if (*alive) self->pumping_ = false;
    }(this, alive_));
}

Task<MeasureRoomSession::Outcome> MeasureRoomSession::measure(std::string inputUID, OutputProfile output,
                                                              std::optional<MicCalibration> calibration, double tilt,
                                                              std::string date, std::function<void()> firstRunDone) {
    // Clearing it only when the turn comes would lose a stop made while the measurement waits in
    // the queue.
    stopRequested_ = false;
    return submit<Outcome>([=, this]() {
        return measuring(inputUID, output, calibration, tilt, date, firstRunDone);
    });
}

Task<MeasureRoomSession::Outcome> MeasureRoomSession::measuring(std::string inputUID, OutputProfile output,
                                                                std::optional<MicCalibration> calibration, double tilt,
                                                                std::string date, std::function<void()> firstRunDone) {
    // Stopped before its turn: the room measurement is not touched.
    if (stopRequested_) co_return Outcome{};
    work_ = start<RoomResult>(main_, [](RoomFlow& room, std::string uid, OutputProfile out,
                                        std::optional<MicCalibration> cal, double t, std::string d,
                                        std::function<void()> done) -> Task<RoomResult> {
        co_await room.measure(uid, out, true, cal, t, d);
        // A stop can arrive just as the first run ends; this check keeps the second from being
        // announced and started.
        if ((co_await currentToken()).cancelled()) throw Cancelled();
        if (done) done();
        co_await room.verify(true, d);
        if (!room.result()) throw MeasurementError(MeasurementError::Kind::unavailable);
        co_return *room.result();
    }(room_, std::move(inputUID), std::move(output), std::move(calibration), tilt, std::move(date),
                                                        std::move(firstRunDone)));
    const Spawned<RoomResult> work = *work_;
    Outcome outcome;
    try {
        RoomResult result = co_await outcomeOf(work);
        // The result may be complete before the cancel takes effect. The stop still wins: outcome
        // keeps its default kind, stopped.
        if (stopRequested_) {
            room_.discard();
        } else {
            outcome.kind = Outcome::Kind::result;
            outcome.result = std::move(result);
        }
    } catch (const Cancelled&) {
        room_.discard();
    } catch (...) {
        room_.discard();
        // An error that comes after a stop counts as stopped, not as a failure.
        if (!stopRequested_) {
            outcome.kind = Outcome::Kind::failed;
            outcome.error = std::current_exception();
        }
    }
    work_.reset();
    co_return outcome;
}

Task<std::exception_ptr> MeasureRoomSession::use() {
    return submit<std::exception_ptr>([this]() -> Task<std::exception_ptr> {
        try {
            (void)co_await room_.accept(true, true);
        } catch (...) {
            co_return std::current_exception();
        }
        co_return nullptr;
    });
}

Task<std::exception_ptr> MeasureRoomSession::save() {
    return submit<std::exception_ptr>([this]() -> Task<std::exception_ptr> {
        try {
            (void)co_await room_.save();
        } catch (...) {
            co_return std::current_exception();
        }
        co_return nullptr;
    });
}

Task<void> MeasureRoomSession::discard() {
    return submit<void>([this]() -> Task<void> {
        room_.discard();
        co_return;
    });
}

void MeasureRoomSession::stop() {
    // Set before the run is ended, so that measuring sees it whichever way the run comes out.
    // While work_ is empty, the flag alone makes a queued measurement return at its start.
    stopRequested_ = true;
    room_.stop();
    if (work_) work_->job.cancel();
}

Task<void> MeasureRoomSession::finish(Executor::Duration within) {
    // Without the stop, the discard would wait behind a whole measurement. If the time limit wins,
    // the discard stays in the queue.
    stop();
    Task<void> discarding = discard();
    // The first of the discard and the time limit resumes the caller; the other finds
    // the wait already over.
    struct Once {
        std::optional<Completion<void>> continuation;
        bool resumed = false;
        void resume() {
            resumed = true;
            if (continuation) std::exchange(continuation, std::nullopt)->resolve();
        }
    };
    auto once = std::make_shared<Once>();
    spawn(main_, [](Task<void> d, std::shared_ptr<Once> o) -> Task<void> {
        co_await std::move(d);
        o->resume();
    }(std::move(discarding), once));
    spawn(main_, [](Executor::Duration span, std::shared_ptr<Once> o) -> Task<void> {
        try {
            co_await sleep(span);
        } catch (const Cancelled&) {
        }
        o->resume();
    }(within, once));
    // A named local: a lambda temporary in a co_await expression has its captures
    // destroyed twice by this compiler.
    Async<void> firstOfBoth([once](Completion<void> c, Executor&) -> Async<void>::Abort {
        // The discard may be over before this wait begins; no continuation was stored then, and
        // resumed is what ends the wait.
        if (once->resumed) c.resolve();
        else once->continuation = c;
        return {};
    });
    co_await firstOfBoth;
}

}  // namespace korvel::app
