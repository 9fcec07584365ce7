// One pass of the certificate engine: load the stored certificate, keep its renewal
// schedule, install a pending certificate, follow renewal information, back off after
// failures, and issue when nothing is stored, the certificate expired or renewal is due.

#include <cmath>
#include <limits>

#include "zov/https/https.h"

namespace zov::remote_tls {
namespace {

std::uint64_t truncate_seconds(double value) {
    // The negated test also catches NaN, for which each comparison is false.
    if (!(value > 0)) return 0;
    // As a double this literal is 2^64, one more than the type holds; converting such a value
    // would be undefined behaviour.
    if (value >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

std::string joined(std::string message, const Outcome& save_fault) {
    if (save_fault) message += "; " + *save_fault;
    return message;
}

// The pause before another try after `failures` failures: the backoff, no longer than a
// quarter of what the current certificate has left, and never under 300 s.
std::uint64_t retry_pause(std::uint32_t failures, const std::optional<Verified>& current, std::uint64_t now) {
    std::uint64_t pause = Https::backoff(failures);
    // With 2000 s left the pause is at most 500 s. With 800 s left the quarter is 200 s and the
    // floor below lifts it to 300 s, as it does for an expired certificate, whose quarter is 0.
    if (current) pause = std::min(pause, (current->info.not_after > now ? current->info.not_after - now : 0) / 4);
    return std::max<std::uint64_t>(pause, 300);
}

}  // namespace

// Picks a random moment between 60% and 70% of the certificate's lifetime. For 90 days (7776000 s)
// the offset lies between 4665600 s and 5443200 s, so between day 54 and day 63. A certificate
// that ends before it begins has lifetime 0 and is due at its start, and the sum stops at the
// largest value instead of wrapping.
std::uint64_t Https::renewal_point(const CertInfo& info) {
    double r = std::clamp(config_.random(), 0.0, 1.0);
    std::uint64_t lifetime = info.not_after > info.not_before ? info.not_after - info.not_before : 0;
    std::uint64_t offset = truncate_seconds(static_cast<double>(lifetime) * (0.6 + 0.1 * r));
    return info.not_before + std::min(offset, std::numeric_limits<std::uint64_t>::max() - info.not_before);
}

// What one pass works on: the clock read at its start, the stored certificate and its
// schedule, and the state a failure leaves.
struct Https::Pass {
    std::uint64_t now = 0;
    std::uint64_t mono = 0;
    bool recheck = false;
    std::optional<Verified> current;
    Schedule schedule;
    // waits_for_validity changes this to expired once the stored certificate has run out. The
    // later steps read it, so that check has to come before them.
    State failure_state = State::retrying;
};

// The first step that settles the pass sets the state and ends it, so the order is the priority: a
// stored certificate not valid yet, then a pending one, then a ready one, then the backoff, and
// issuing last.
void Https::pass(bool recheck) {
    Pass p{config_.clock->now(), config_.clock->mono(), recheck, std::nullopt, {}, State::retrying};
    const bool jumped = clock_jumped(p);

    auto loaded = load(p.now);
    if (failed(loaded)) {
        set(State::key_unavailable, sentence(loaded), std::nullopt);
        return;
    }
    p.current = std::get<std::optional<Verified>>(std::move(loaded));

    if (auto leftover = config_.keychain->get("tls-pending"); !failed(leftover) && std::get<std::optional<std::string>>(leftover))
        (void)config_.keychain->remove("tls-pending");

    auto scheduled = current_schedule();
    if (failed(scheduled)) {
        set(State::key_unavailable, "the renewal schedule: " + sentence(scheduled), std::nullopt);
        return;
    }
    p.schedule = std::get<Schedule>(scheduled);
    if (jumped) {
        // After a clock change a stored time may lie far ahead and block the engine. A retry more
        // than 6 hours away is counted again from now, and an ari_at more than a day away becomes
        // due at once.
        if (p.schedule.retry_at > p.now + 21600) p.schedule.retry_at = p.now + backoff(p.schedule.failures);
        if (p.schedule.ari_at > p.now + 86400) p.schedule.ari_at = p.now;
    }
    if (waits_for_validity(p)) return;
    if (installs_pending(p)) return;
    if (stays_ready(p)) return;

    bool backing_off;
    {
        auto lock = memo_lock();
        // Within one run the hold on the monotonic clock decides, so moving the wall clock neither
        // shortens nor stretches it. Without a hold, the stored retry_at is what remains to go by.
        backing_off = memo_.hold ? p.mono < *memo_.hold : p.now < p.schedule.retry_at;
    }
    if (backing_off) {
        auto fault = save(p.schedule);
        // The error already shown is kept while waiting, since it tells why the engine backs off;
        // a save fault appears only when there is none.
        auto error = status().error;
        set(p.failure_state, error ? error : fault, p.schedule.retry_at);
        return;
    }
    issue_now(p);
}

bool Https::clock_jumped(const Pass& p) {
    bool jumped = p.recheck;
    auto lock = memo_lock();
    // The first pass has nothing to compare with and counts as a jump, so times loaded from the
    // store get checked too.
    if (!memo_.last) {
        jumped = true;
    } else {
        auto [last_now, last_mono] = *memo_.last;
        std::int64_t expected = static_cast<std::int64_t>(last_now) + static_cast<std::int64_t>(p.mono - last_mono);
        std::int64_t drift = static_cast<std::int64_t>(p.now) - expected;
        // Example: the last pass saw wall 1000 and mono 50, and this one sees mono 110, so 1060 is
        // expected. A wall clock of 1180 is a drift of 120 and accepted; 1181 is a jump.
        if (drift >= 121 || drift <= -121) jumped = true;
    }
    memo_.last = std::pair{p.now, p.mono};
    return jumped;
}

bool Https::waits_for_validity(Pass& p) {
    if (!p.current) return false;
    const CertInfo& info = p.current->info;
    std::string serial = hex(info.serial);
    // A serial that differs means the schedule belongs to another certificate, so it starts
    // afresh: no failures, no retry time, no window, and ari_at set to now so that stays_ready
    // checks at once.
    if (p.schedule.serial != serial) p.schedule = Schedule{serial, renewal_point(info), 0, 0, p.now, std::nullopt};
    if (p.now < info.not_before) {
        auto fault = save(p.schedule);
        set(State::issuing, fault ? *fault : "the certificate isn't valid until " + std::to_string(info.not_before),
            std::nullopt);
        return true;
    }
    if (p.now >= info.not_after) p.failure_state = State::expired;
    return false;
}

bool Https::installs_pending(Pass& p) {
    std::optional<Pending> pending;
    {
        auto lock = memo_lock();
        // A copy is taken so that the lock isn't held while the certificate is verified and
        // published.
        pending = memo_.pending;
    }
    if (!pending) return false;
    auto verified = verify(pending->generation, config_.hostname, p.now);
    // A pending certificate that fails verification or has run out is dropped, and the pass goes
    // on as if there had been none.
    if (failed(verified) || p.now >= std::get<Verified>(verified).info.not_after) {
        auto lock = memo_lock();
        memo_.pending.reset();
        return false;
    }
    const Verified& v = std::get<Verified>(verified);
    if (p.now < v.info.not_before) {
        auto fault = save(p.schedule);
        bool serves = p.current && p.failure_state != State::expired;
        set(p.failure_state == State::expired ? State::expired : State::issuing, fault ? *fault : begins(v, serves),
            v.info.not_before);
        return true;
    }
    if (pending->retry && p.mono < *pending->retry) {
        auto fault = save(p.schedule);
        auto error = status().error;
        set(p.failure_state, error ? error : fault, p.schedule.retry_at);
        return true;
    }
    auto published = publish(pending->generation, p.now);
    if (!failed(published)) {
        {
            auto lock = memo_lock();
            memo_.pending.reset();
        }
        issued(std::get<Verified>(published), p.now);
        return true;
    }
    if (stopped()) return true;
    // Publishing takes time, so the pause is counted from clocks read afterwards and not from the
    // start of the pass.
    std::uint64_t again_now = config_.clock->now();
    std::uint64_t again_mono = config_.clock->mono();
    std::uint32_t attempts = pending->attempts == std::numeric_limits<std::uint32_t>::max() ? pending->attempts : pending->attempts + 1;
    std::uint64_t pause = retry_pause(attempts, p.current, again_now);
    {
        auto lock = memo_lock();
        // The lock was released in between, so the pending entry may be gone by now and is tested
        // again.
        if (memo_.pending) {
            memo_.pending->attempts = attempts;
            memo_.pending->retry = again_mono + pause;
        }
    }
    // A later retry time already in the schedule stands; this failure can only push it back.
    p.schedule.retry_at = std::max(p.schedule.retry_at, again_now + pause);
    std::string message = "publishing the renewed certificate: " + sentence(published);
    set(p.failure_state, joined(message, save(p.schedule)), again_now + pause);
    // Returning true even after a failure keeps the pass from issuing another certificate while
    // this one still waits to be published.
    return true;
}

bool Https::stays_ready(Pass& p) {
    if (!p.current || p.now >= p.current->info.not_after || p.now >= p.schedule.next_at) return false;
    if (p.recheck || p.now >= p.schedule.ari_at) check_ari(*p.current, p.schedule, p.now);
    // check_ari is handed the schedule, so next_at is compared again before the certificate counts
    // as ready.
    if (p.now >= p.schedule.next_at) return false;
    auto fault = save(p.schedule);
    std::optional<std::uint64_t> retry;
    if (p.schedule.failures != 0 && p.schedule.retry_at > p.now) retry = p.schedule.retry_at;
    set(State::ready, fault, retry);
    return true;
}

void Https::issue_now(Pass& p) {
    set(p.current ? State::renewing : State::provisioning, std::nullopt, std::nullopt);
    Issued outcome = issue(p.current, p.schedule);
    if (auto* verified = std::get_if<Verified>(&outcome)) {
        issued(*verified, config_.clock->now());
        return;
    }
    if (std::holds_alternative<HeldPending>(outcome)) {
        wait_for_pending(p);
        return;
    }
    if (stopped()) return;
    std::uint64_t again_now = config_.clock->now();
    std::uint64_t again_mono = config_.clock->mono();
    // Counted before the pause is worked out, so the first failure asks for backoff(1). The count
    // stays at its maximum instead of wrapping to 0.
    if (p.schedule.failures != std::numeric_limits<std::uint32_t>::max()) ++p.schedule.failures;
    std::uint64_t pause = retry_pause(p.schedule.failures, p.current, again_now);
    p.schedule.retry_at = again_now + pause;
    {
        auto lock = memo_lock();
        // The same pause is kept on both clocks: the hold for this run, and retry_at in the saved
        // schedule for a later one.
        memo_.hold = again_mono + pause;
    }
    std::string message = joined(std::get<Fault>(outcome).sentence, save(p.schedule));
    set(p.failure_state, message, p.schedule.retry_at);
}

void Https::wait_for_pending(Pass& p) {
    std::optional<Pending> held;
    {
        auto lock = memo_lock();
        held = memo_.pending;
    }
    std::optional<Verified> waiting;
    if (held)
        if (auto v = verify(held->generation, config_.hostname, p.now); !failed(v)) waiting = std::get<Verified>(std::move(v));
    if (waiting) {
        std::uint64_t again_now = config_.clock->now();
        std::uint64_t again_mono = config_.clock->mono();
        // The next try waits until 60 s after the certificate begins. With not_before 5000 and the
        // clock at 4800, t is 5060 and the hold is 260 s; if t has passed, the hold ends at once.
        std::uint64_t t = waiting->info.not_before + 60;
        p.schedule.retry_at = t;
        auto lock = memo_lock();
        memo_.hold = again_mono + (t > again_now ? t - again_now : 0);
    }
    auto fault = save(p.schedule);
    bool serves = p.current && p.failure_state != State::expired;
    std::optional<std::string> message = fault;
    // A save fault takes precedence over the notice about when the certificate begins.
    if (!message && waiting) message = begins(*waiting, serves);
    set(p.failure_state == State::expired ? State::expired : State::issuing, message,
        waiting ? std::optional<std::uint64_t>(waiting->info.not_before) : std::nullopt);
}

}  // namespace zov::remote_tls
