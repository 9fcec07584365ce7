/*
 * Drives one state from two sides: `hear` takes level readings and can move it only to heard,
 * while `tick` compares the clock with the deadlines and moves it to quiet or refused. `listen`
 * starts a run by clearing the timings of the last one, and `playTest` sets the deadline by which
 * a quiet run must be heard. `watch` runs one coroutine for the readings and one for the clock.
 */
#include "app/store/onboarding/capture_check.h"

#include <cmath>

namespace korvel::app {

CaptureCheck::CaptureCheck(Executor& main, Hooks hooks) : main_(main), hooks_(std::move(hooks)) {}

void CaptureCheck::allow() {
    if (state.peek() != State::ask) return;
    hooks_.start();
    listen();
}

void CaptureCheck::listen() {
    state.set(State::waiting);
    since_ = main_.now();
    settles_.reset();
    loudSince_.reset();
    tapError.set(false);
}

void CaptureCheck::hear(std::optional<double> db) {
    level.set(db);
    if (state.peek() == State::heard) return;
    // A reading that is not a number is not loud.
    if (!db || !(*db >= loudDb)) {
        loudSince_.reset();
        return;
    }
    const auto now = main_.now();
    if (!loudSince_) loudSince_ = now;
    // Loud readings at 0, 300 and 500 ms give heard; one of -51 dB at 300 ms starts the hold over.
    if (now - *loudSince_ >= heldFor) state.set(State::heard);
}

void CaptureCheck::tick() {
    const State current = state.peek();
    if (current != State::waiting && current != State::quiet) return;
    // Comes before the deadlines, so `tapError` tells a failed tap from an unheard test sound.
    if (hooks_.tapFailed()) {
        state.set(State::refused);
        tapError.set(true);
        return;
    }
    const auto now = main_.now();
    if (settles_ && now >= *settles_) {
        state.set(State::refused);
        return;
    }
    if (current == State::waiting && now - since_ >= quietAfter_) state.set(State::quiet);
}

void CaptureCheck::playTest() {
    if (state.peek() != State::quiet || settles_) return;
    const auto started = main_.now();
    const double length = hooks_.play().value_or(0);
    const auto span = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::max(length, 0.0)));
    // A 3 s sound gets 4 s, counted from before `play`; no length leaves 1 s. Once set, it also
    // blocks a second test.
    settles_ = started + span + std::chrono::seconds(1);
}

void CaptureCheck::becameActive() {
    if (state.peek() == State::refused) listen();
}

Task<void> CaptureCheck::followLevels(std::shared_ptr<CaptureCheck> self) {
    for (;;) {
        LevelStream stream = self->hooks_.levels();
        for (;;) {
            if (!stream.next) break;
            std::optional<std::optional<double>> reading;
            bool failed = false;
            try {
                auto next = stream.next();
                reading = co_await std::move(next);
            } catch (const Cancelled&) {
                throw;
            } catch (const std::exception&) {
                failed = true;
            }
            if (failed || !reading) break;
            self->hear(*reading);
            self->tick();
        }
        // Breaks a running hold, so loudness before the gap is not joined to loudness after it.
        self->hear(std::nullopt);
        co_await sleep(reopenAfter);
    }
}

Task<void> CaptureCheck::keepTicking(std::shared_ptr<CaptureCheck> self) {
    for (;;) {
        self->tick();
        co_await sleep(tickEvery);
    }
}

ScopedJob CaptureCheck::watch() {
    // Each coroutine owns a reference, so the check outlives its loops; it must itself be held by
    // a `shared_ptr`.
    auto self = shared_from_this();
    // Both loops end with one cancel.
    CancelToken token;
    spawn(main_, followLevels(self), token);
    return ScopedJob(spawn(main_, keepTicking(self), token));
}

}  // namespace korvel::app
