// The handle's test-signal operations: tones, sweeps and noise for by-ear tuning, and
// measurement noise under short leases for room measurement. Each works on the
// running engine's stimulus record under the engine lock, so the engine cannot go
// while a lease is written; the IO procedure does the rest, and a resting audio
// watch is woken to follow the signal.

#include <chrono>
#include <cmath>
#include <limits>
#include <new>

#include "base/json.h"
#include "eq-core/measurement_noise.h"
#include "eq-macos/supervisor/running_work.h"
#include "eq-macos/supervisor/system_eq.h"

namespace korvel::engine {

namespace {

std::uint64_t lease_ns(audio::Nanos lease) {
    return lease.count() <= 0 ? 0 : static_cast<std::uint64_t>(lease.count());
}

// The running engine's shared record while a tone may sound on `uid`: it runs a chain
// there, is not stopping and holds no output silent. A pair warming beside the live one
// (a chain whose stages are built afresh) carries a tone over. Engine lock held.
Shared* sounding_on(Supervised& s, const std::string& uid) {
    Engine* e = s.engine.value.get();
    if (!e || !e->shared || e->uid != uid || s.stopping.load()) return nullptr;
    Shared& sh = *e->shared;
    if (sh.silent || !sh.open.load() || sh.hush_token.load() != 0) return nullptr;
    return &sh;
}

// The same when the engine plays `uid` with no output hand-off half done.
Shared* playing_on(Supervised& s, const std::string& uid) {
    Shared* sh = sounding_on(s, uid);
    return sh && !sh->pending_handoff() ? sh : nullptr;
}

// The same when it plays `uid` steadily: the chain the IO procedure plays is also the
// one last handed to it, so that a signal starts on the chain it will be heard through.
Shared* steady_on(Supervised& s, const std::string& uid) {
    Shared* sh = playing_on(s, uid);
    return sh && sh->asked_id.load() == sh->playing_id.load() ? sh : nullptr;
}

// The aggregate to wake for a signal refused on `uid`: the engine's, when it plays
// there, the output calls it no cycles (which a signal needs to start), and the server
// lets an output rest while nothing plays. Engine lock held; the server is asked after
// it is let go.
audio::ObjectId to_wake(Supervised& s, const std::string& uid) {
    Engine* e = s.engine.value.get();
    if (!e || !e->shared || e->uid != uid || s.stopping.load()) return audio::no_object;
    if (!idle(*e->shared, s.server().host_time())) return audio::no_object;
    if (!s.server().has(e->aggregate, audio::Address{audio::Selector::wakes_output})) return audio::no_object;
    s.woke_output_ns.store(std::max<std::uint64_t>(1, s.server().host_time()));
    return e->aggregate;
}

// Asks the output to run (outside the engine lock) and the resting watch to look again,
// so that it lets the output rest once the signal is over.
void wake(Supervised& s, audio::ObjectId aggregate) {
    if (aggregate == audio::no_object) return;
    s.server().set(aggregate, audio::Address{audio::Selector::wakes_output}, audio::Value(std::uint32_t{1}));
    s.wake_watch();
}

// Whether the chain wanted now stays: a measurement's signal starts only then. One planned
// for plugin revisions that changed since (a plugin told of the output, say) is to be
// planned and handed again, which would end the signal a moment after it began. Under
// the chain's lock, which is taken before the engine's, as the handle takes them.
bool stays(const Supervised& s) { return !s.wanted.value || s.wanted.value->second.planned_now(); }

// A start refused for a chain that does not stay asks the daemon to plan it again (outside
// the locks): nothing else may, and every later start would be refused the same way.
void replan_if_stale(Supervised& s, bool stale) {
    if (stale) s.ask_replan();
}

}  // namespace

Result<std::uint64_t> SystemEq::play_tone(const std::string& uid, const stimulus::Signal& signal, audio::Nanos lease) {
    Supervised& s = *supervised_;
    std::unique_lock lock(s.engine.mutex);
    if (!s.engine.value || !s.engine.value->shared) return Error{"play the tone with no engine", 0};
    Shared* sh = steady_on(s, uid);
    if (!sh) {
        const audio::ObjectId aggregate = to_wake(s, uid);
        lock.unlock();
        wake(s, aggregate);
        return Error{"play the tone on the output the engine plays", 0};
    }
    if (signal.side != stimulus::Side::both && sh->stimulus.channels.load() < 2)
        return Error{"play a tone on one side of an output with one channel", 0};
    auto generation = sh->stimulus.lease_tone(signal, lease_ns(lease));
    if (!generation) return Error{"play the tone on the output the engine plays", 0};
    s.wake_watch();
    return *generation;
}

std::optional<std::uint64_t> SystemEq::renew_tone(const std::string& uid, std::uint64_t generation, audio::Nanos lease,
                                                  double level_db, double frequency_hz) {
    Supervised& s = *supervised_;
    std::lock_guard lock(s.engine.mutex);
    // A tone that sounds goes on through a chain handed, so one handed and not taken
    // yet need not hold its renewal back.
    Shared* sh = sounding_on(s, uid);
    if (!sh) return std::nullopt;
    return sh->stimulus.renew_tone(generation, lease_ns(lease), level_db, frequency_hz);
}

bool SystemEq::steer_tone(const std::string& uid, std::uint64_t generation, double level_db, double frequency_hz) {
    Supervised& s = *supervised_;
    std::lock_guard lock(s.engine.mutex);
    Shared* sh = sounding_on(s, uid);  // as a renewal
    return sh && sh->stimulus.steer_tone(generation, level_db, frequency_hz);
}

std::optional<Error> SystemEq::stimulate(const std::string& uid, audio::Nanos lease, double level_db) {
    Supervised& s = *supervised_;
    std::unique_lock wanted_lock(s.wanted.mutex);
    std::unique_lock lock(s.engine.mutex);
    if (!s.engine.value || !s.engine.value->shared) return Error{"play the test signal with no engine", 0};
    Shared* sh = steady_on(s, uid);
    const bool stale = !stays(s);
    if (!sh || stale || std::isnan(level_db)) {
        const audio::ObjectId aggregate = std::isnan(level_db) ? audio::no_object : to_wake(s, uid);
        lock.unlock();
        wanted_lock.unlock();
        wake(s, aggregate);
        replan_if_stale(s, stale);
        return Error{"play the test signal on the output the engine plays", 0};
    }
    if (!sh->stimulus.make_measurement_noise()) return Error{"make the measurement noise: out of memory", 0};
    sh->stimulus.lease(lease_ns(lease), level_db);
    s.wake_watch();
    return std::nullopt;
}

bool SystemEq::renew_stimulus(const std::string& uid, audio::Nanos lease, double level_db) {
    Supervised& s = *supervised_;
    std::lock_guard lock(s.engine.mutex);
    // A renewal only extends a lease that still runs: a chain that takes over in place
    // ends a measurement's lease itself, so one merely handed need not hold it back.
    Shared* sh = playing_on(s, uid);
    return sh && sh->stimulus.renew_lease(lease_ns(lease), level_db);
}

bool SystemEq::capture_stimulus(const std::string& uid, std::uint64_t deadline_ns, bool renew, double level_db,
                                std::string* why) {
    Supervised& s = *supervised_;
    std::unique_lock wanted_lock(s.wanted.mutex, std::defer_lock);
    if (!renew) {
        wanted_lock.lock();
        if (!stays(s)) {
            wanted_lock.unlock();
            replan_if_stale(s, true);
            return false;
        }
    }
    std::unique_lock lock(s.engine.mutex);
    Shared* sh = renew ? playing_on(s, uid) : steady_on(s, uid);
    // An engine that played before stays open while the output calls it no cycles (a
    // graph at rest): a start granted then would never be started by the IO procedure,
    // and its first renewal refused. The output is woken, and the start refused until
    // the engine plays there.
    const audio::ObjectId resting = renew ? audio::no_object : to_wake(s, uid);
    if ((!sh || resting != audio::no_object) && !renew) {
        const audio::ObjectId aggregate = resting;
        lock.unlock();
        if (wanted_lock.owns_lock()) wanted_lock.unlock();
        wake(s, aggregate);
        return false;
    }
    if (!sh) {
        if (why) *why = "the engine no longer plays on that output";
        return false;
    }
    stimulus::Refusal refusal;
    if (!sh->stimulus.capture_lease(deadline_ns, renew, level_db, &refusal)) {
        if (why) *why = stimulus::describe(refusal);
        return false;
    }
    s.wake_watch();
    return true;
}

void SystemEq::stop_stimulus() {
    Supervised& s = *supervised_;
    std::lock_guard lock(s.engine.mutex);
    if (Engine* e = s.engine.value.get(); e && e->shared) e->shared->stimulus.stop();
}

std::optional<double> SystemEq::tone_hz() {
    Supervised& s = *supervised_;
    std::lock_guard lock(s.engine.mutex);
    const Engine* e = s.engine.value.get();
    if (!e || !e->shared) return std::nullopt;
    const double hz = e->shared->stimulus.frequency_now.load();
    if (std::isnan(hz)) return std::nullopt;
    return hz;
}

bool SystemEq::tone_limited() {
    Supervised& s = *supervised_;
    std::lock_guard lock(s.engine.mutex);
    const Engine* e = s.engine.value.get();
    return e && e->shared && e->shared->stimulus.limited.load();
}

bool SystemEq::prepare_measurement_noise() {
    Supervised& s = *supervised_;
    double rate = 0;
    {
        std::lock_guard lock(s.engine.mutex);
        const Engine* e = s.engine.value.get();
        if (!e || !e->shared || !e->shared->stimulus.measurement_noise().empty()) return false;
        rate = e->shared->rate;
    }
    // Kept for the rate, so that the lease taken next under the engine lock finds it;
    // when it cannot be allocated, that lease is refused.
    try {
        eq::measurement_noise::kept_period(rate);
    } catch (const std::bad_alloc&) {
    }
    return true;
}

std::uint64_t SystemEq::signal_clock_ns() {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        supervised_->clock().now().time_since_epoch())
                        .count();
    return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

}  // namespace korvel::engine
