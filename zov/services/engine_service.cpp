/*
 * Answers the daemon's questions about the audio engine and passes commands to it through a shared
 * handle that may be null, in which case the methods that use it fall back to a fixed answer, do
 * nothing or block. Beside that it tracks whether sound can flow: the setters change flags and a
 * deadline under running_lock_, then wake the threads in wait_sounding. raise_holds guards volume
 * raises by matching the ack's ticket against chain_id and the chain the engine plays.
 */
#include "zov/services/engine_service.h"

#include <string_view>

#include "eq-macos/io/stimulus.h"
#include "eq-macos/supervisor/system_eq.h"
#include "korvel-host/headroom.h"
#include "zov/support/log.h"

namespace zov {

namespace json = korvel::json;
using korvel::engine::Status;

Status EngineService::status() {
    // Copies the shared pointer and drops the lock at the end of this statement; the copy keeps
    // the engine alive through the call below.
    Handle eq = *handle_.lock();
    // Without an engine nothing is known and nothing runs; the reading counts as fresh.
    return eq ? eq->status() : Status{};
}

double EngineService::sample_rate() {
    const Status now = status();
    // A rate of zero or below, or NaN, fails the comparison and gives the default as a missing one
    // does.
    return now.sample_rate && *now.sample_rate > 0.0 ? *now.sample_rate : kDefaultRateHz;
}

std::optional<double> EngineService::output_rate() {
    Handle eq = *handle_.lock();
    return eq ? eq->output_rate() : std::nullopt;
}

std::optional<EngineHealth> EngineService::health() {
    Handle eq = *handle_.lock();
    if (!eq) return std::nullopt;
    return engine_health(*eq);
}

// Without the planner the lock is given up first, because plan_and_hand must be called without the
// store lock; the answer is then true whatever came of it. Otherwise `release` is handed on, and
// the planner decides when to call it.
bool EngineService::replan_held(Store& held, const std::function<void()>& release, std::uint32_t attempt,
                                bool may_defer) {
    if (!control || !plan_facts) {
        release();
        replan();
        return true;
    }
    return control->plan_and_hand(held, plan_facts(), release, attempt, may_defer);
}

void EngineService::set_running(bool running) {
    {
        // Changed under the lock so that a thread in wait_sounding can't miss the wake between
        // testing the flag and going to sleep.
        std::lock_guard guard(running_lock_);
        running_ = running;
    }
    running_changed_.notify_all();
}

bool EngineService::sounding_locked() const { return running_ && may_sound_locked(); }

// The caller holds running_lock_, which guards two of the three sources; tone_sounding is an
// atomic and can change without it.
bool EngineService::may_sound_locked() const {
    return apps_playing_ || tone_sounding.load() || std::chrono::steady_clock::now() < signal_until_;
}

bool EngineService::may_sound() {
    std::lock_guard guard(running_lock_);
    return may_sound_locked();
}

bool EngineService::sounding() {
    std::lock_guard guard(running_lock_);
    return sounding_locked();
}

// Tests the condition again after each wake, since a wake may be spurious or a signal may have
// been renewed. For a signal at 10.0 s the wait ends by itself at 11.0 s; renewed at 10.6 s, the
// deadline moves to 11.6 s.
void EngineService::wait_sounding() {
    std::unique_lock guard(running_lock_);
    // A test signal's second runs out without anyone telling: the wait looks again then.
    while (!sounding_locked()) {
        if (signal_until_ > std::chrono::steady_clock::now())
            running_changed_.wait_until(guard, signal_until_);
        else
            running_changed_.wait(guard);
    }
}

void EngineService::set_apps_playing(bool playing) {
    {
        std::lock_guard guard(running_lock_);
        // An unchanged report wakes nobody and doesn't call sound_may_start.
        if (apps_playing_ == playing) return;
        apps_playing_ = playing;
    }
    running_changed_.notify_all();
    // Runs after the guard's scope has ended, so the callback may ask may_sound, which takes the
    // same non-recursive mutex.
    if (playing && sound_may_start) sound_may_start();
}

void EngineService::signal_sounds() {
    {
        std::lock_guard guard(running_lock_);
        signal_until_ = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    }
    running_changed_.notify_all();
    if (sound_may_start) sound_may_start();
}

std::optional<std::string> EngineService::volume_device() { return last_status.lock()->reading_uid; }

std::optional<std::string> EngineService::playing_output() {
    if (std::optional<std::string> now = event_output(status())) return now;
    return *current_output.lock();
}

bool EngineService::chain_plays(std::uint64_t ticket, std::chrono::nanoseconds wait) {
    return control->chain_plays(ticket, wait);
}

// Goes from the cheapest comparison to asking the engine, and the first mismatch gives the reason.
// An ack with ticket 7 is refused once chain_id holds 8, even if the engine still plays 7. An
// empty gain_requested refuses nothing, and the last check doesn't wait for the chain.
std::optional<std::string> EngineService::raise_holds(const std::string& output, const RaiseAck& ack) {
    auto refused = [](std::string_view reason) { return "gain moving: raise refused: " + std::string(reason); };
    {
        auto request = gain_requested.lock();
        if (*request && **request != output) return refused("not the request's output");
    }
    if (ack.output != output) return refused("not the output in effect");
    if (volume_device() != output) return refused("not the output in effect");
    if (chain_id.load() != ack.ticket) return refused("a newer chain was handed");
    if (!chain_plays(ack.ticket)) return refused("the protective chain isn't the one playing");
    return std::nullopt;
}

json::Value EngineService::boost_region(bool phone) {
    // The store lock keeps the planner from writing either plan meanwhile.
    auto held = store_.lock();
    auto plan = phone ? control->selection_plan() : control->playing_plan();
    if (!plan) return nullptr;
    return korvel_host::headroom::boost_region_json(plan->boost_region);
}

// Compares two statuses: the one last followed and the engine's own now. If 44100 Hz was followed
// and the engine has since gone to 48000 Hz, the device events differ and the answer is false
// until the new status has been followed.
bool EngineService::settled_on(const std::string& device) {
    // Without an engine nothing is handed (and the engine's refusal answers).
    if (!*handle_.lock()) return true;
    const korvel::engine::Status told = *followed.lock();
    if (told.output_device != device || !told.running) return false;
    const korvel::engine::Status now = status();
    return now.output_device == device && now.running && device_event(device, now) == device_event(device, told);
}

std::uint64_t EngineService::stimulus_now() {
    Handle eq = *handle_.lock();
    return eq ? eq->signal_clock_ns() : korvel::engine::stimulus::now();
}

bool EngineService::renew_tone(const std::string& uid, bool allowed, std::uint64_t generation,
                               std::chrono::nanoseconds lease, double level_db, double frequency_hz) {
    auto eq = handle_.lock();
    if (!*eq || !allowed) return false;
    return (*eq)->renew_tone(uid, generation, lease, level_db, frequency_hz).has_value();
}

bool EngineService::steer_tone(const std::string& uid, bool allowed, std::uint64_t generation, double level_db,
                               double frequency_hz) {
    auto eq = handle_.lock();
    if (!*eq || !allowed) return false;
    return (*eq)->steer_tone(uid, generation, level_db, frequency_hz);
}

EngineService::OutputLook EngineService::look_at_output(bool level) {
    OutputLook look;
    auto eq = handle_.lock();
    if (!*eq) return look;
    const korvel::engine::SystemEq::OutputLook taken = (*eq)->take_output_look(level);
    look.running = taken.running;
    look.clipped = taken.clipped;
    // Stays empty when no level was taken, so a reader can tell that from a measured peak of zero.
    if (taken.level) look.reading.emplace(taken.level->peak, taken.level->clipped);
    look.limiter_gain = taken.limiter_gain;
    return look;
}

bool EngineService::wait_for_clips(std::uint64_t seen) {
    using Wake = korvel::engine::SystemEq::ClipWake;
    Handle eq = *handle_.lock();
    // The handle is held through the sleep, not its lock: the way out stops the engine,
    // which rings, and the copy goes before this thread rests.
    const Wake woke = eq ? eq->wait_for_clips(seen) : Wake::stopped;
    // A ring gives true and any other wake short of a stop gives false; only a stop, or having no
    // engine, goes on to the endless rest.
    if (woke != Wake::stopped) return woke == Wake::rang;
    eq.reset();
    rest_for_good();
}

void EngineService::rest_for_good() {
    std::unique_lock guard(rest_lock_);
    // The loop puts the thread back to sleep after a spurious wake, which keeps the promise never
    // to return.
    for (;;) never_told_.wait(guard);
}

void EngineService::stop_test_signal() {
    auto eq = handle_.lock();
    if (!*eq) return;
    // Raised only when there is an engine to stop, and before the stop, whereas silence_tone
    // raises it even without an engine.
    stop_epoch.fetch_add(1);
    (*eq)->stop_stimulus();
}

void EngineService::silence_tone() {
    stop_epoch.fetch_add(1);
    tone_sounding.store(false);
    Handle eq = *handle_.lock();
    if (eq) eq->stop_stimulus();
}

}  // namespace zov
