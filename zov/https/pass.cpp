// One pass of the certificate engine: load the stored certificate, keep its renewal
// schedule, install a pending certificate, follow renewal information, back off after
// failures, and issue when nothing is stored, the certificate expired or renewal is due.

#include <cmath>
#include <limits>

#include "zov/https/https.h"

namespace zov::remote_tls {
namespace {

std::uint64_t truncate_seconds(double value) {
    if (!(value > 0)) return 0;
    if (value >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

std::string joined(std::string message, const Outcome& save_fault) {
    if (save_fault) message += "; " + *save_fault;
    return message;
}

}  // namespace

std::uint64_t Https::renewal_point(const CertInfo& info) {
    double r = std::clamp(config_.random(), 0.0, 1.0);
    std::uint64_t lifetime = info.not_after > info.not_before ? info.not_after - info.not_before : 0;
    std::uint64_t offset = truncate_seconds(static_cast<double>(lifetime) * (0.6 + 0.1 * r));
    return info.not_before + std::min(offset, std::numeric_limits<std::uint64_t>::max() - info.not_before);
}

void Https::pass(bool recheck) {
    std::uint64_t now = config_.clock->now();
    std::uint64_t mono = config_.clock->mono();
    bool jumped = recheck;
    {
        auto lock = memo_lock();
        if (!memo_.last) {
            jumped = true;
        } else {
            auto [last_now, last_mono] = *memo_.last;
            std::int64_t expected = static_cast<std::int64_t>(last_now) + static_cast<std::int64_t>(mono - last_mono);
            std::int64_t drift = static_cast<std::int64_t>(now) - expected;
            if (drift >= 121 || drift <= -121) jumped = true;
        }
        memo_.last = std::pair{now, mono};
    }

    auto loaded = load(now);
    if (failed(loaded)) {
        set(State::key_unavailable, sentence(loaded), std::nullopt);
        return;
    }
    std::optional<Verified> current = std::get<std::optional<Verified>>(std::move(loaded));

    if (auto leftover = config_.keychain->get("tls-pending"); !failed(leftover) && std::get<std::optional<std::string>>(leftover))
        (void)config_.keychain->remove("tls-pending");

    auto scheduled = current_schedule();
    if (failed(scheduled)) {
        set(State::key_unavailable, "the renewal schedule: " + sentence(scheduled), std::nullopt);
        return;
    }
    Schedule schedule = std::get<Schedule>(scheduled);

    if (jumped) {
        if (schedule.retry_at > now + 21600) schedule.retry_at = now + backoff(schedule.failures);
        if (schedule.ari_at > now + 86400) schedule.ari_at = now;
    }

    State failure_state = State::retrying;
    if (current) {
        const CertInfo& info = current->info;
        std::string serial = hex(info.serial);
        if (schedule.serial != serial) schedule = Schedule{serial, renewal_point(info), 0, 0, now, std::nullopt};
        if (now < info.not_before) {
            auto fault = save(schedule);
            set(State::issuing, fault ? *fault : "the certificate isn't valid until " + std::to_string(info.not_before), std::nullopt);
            return;
        }
        if (now >= info.not_after) failure_state = State::expired;
    }

    std::optional<Pending> pending;
    {
        auto lock = memo_lock();
        pending = memo_.pending;
    }
    if (pending) {
        auto verified = verify(pending->generation, config_.hostname, now);
        bool drop = failed(verified) || now >= std::get<Verified>(verified).info.not_after;
        if (drop) {
            auto lock = memo_lock();
            memo_.pending.reset();
        } else {
            const Verified& v = std::get<Verified>(verified);
            if (now < v.info.not_before) {
                auto fault = save(schedule);
                bool serves = current && failure_state != State::expired;
                set(failure_state == State::expired ? State::expired : State::issuing, fault ? *fault : begins(v, serves),
                    v.info.not_before);
                return;
            }
            if (pending->retry && mono < *pending->retry) {
                auto fault = save(schedule);
                auto error = status().error;
                set(failure_state, error ? error : fault, schedule.retry_at);
                return;
            }
            auto published = publish(pending->generation, now);
            if (!failed(published)) {
                {
                    auto lock = memo_lock();
                    memo_.pending.reset();
                }
                issued(std::get<Verified>(published), now);
                return;
            }
            if (stopped()) return;
            std::uint64_t again_now = config_.clock->now();
            std::uint64_t again_mono = config_.clock->mono();
            std::uint32_t attempts = pending->attempts == std::numeric_limits<std::uint32_t>::max() ? pending->attempts : pending->attempts + 1;
            std::uint64_t pause = backoff(attempts);
            if (current) pause = std::min(pause, (current->info.not_after > again_now ? current->info.not_after - again_now : 0) / 4);
            pause = std::max<std::uint64_t>(pause, 300);
            {
                auto lock = memo_lock();
                if (memo_.pending) {
                    memo_.pending->attempts = attempts;
                    memo_.pending->retry = again_mono + pause;
                }
            }
            schedule.retry_at = std::max(schedule.retry_at, again_now + pause);
            std::string message = "publishing the renewed certificate: " + sentence(published);
            set(failure_state, joined(message, save(schedule)), again_now + pause);
            return;
        }
    }

    if (current && now < current->info.not_after && now < schedule.next_at) {
        if (recheck || now >= schedule.ari_at) check_ari(*current, schedule, now);
        if (now < schedule.next_at) {
            auto fault = save(schedule);
            std::optional<std::uint64_t> retry;
            if (schedule.failures != 0 && schedule.retry_at > now) retry = schedule.retry_at;
            set(State::ready, fault, retry);
            return;
        }
    }

    bool backing_off;
    {
        auto lock = memo_lock();
        backing_off = memo_.hold ? mono < *memo_.hold : now < schedule.retry_at;
    }
    if (backing_off) {
        auto fault = save(schedule);
        auto error = status().error;
        set(failure_state, error ? error : fault, schedule.retry_at);
        return;
    }

    set(current ? State::renewing : State::provisioning, std::nullopt, std::nullopt);
    Issued outcome = issue(current, schedule);
    if (auto* verified = std::get_if<Verified>(&outcome)) {
        issued(*verified, config_.clock->now());
        return;
    }
    if (std::holds_alternative<HeldPending>(outcome)) {
        std::optional<Pending> held;
        {
            auto lock = memo_lock();
            held = memo_.pending;
        }
        std::optional<Verified> waiting;
        if (held)
            if (auto v = verify(held->generation, config_.hostname, now); !failed(v)) waiting = std::get<Verified>(std::move(v));
        if (waiting) {
            std::uint64_t again_now = config_.clock->now();
            std::uint64_t again_mono = config_.clock->mono();
            std::uint64_t t = waiting->info.not_before + 60;
            schedule.retry_at = t;
            auto lock = memo_lock();
            memo_.hold = again_mono + (t > again_now ? t - again_now : 0);
        }
        auto fault = save(schedule);
        bool serves = current && failure_state != State::expired;
        std::optional<std::string> message = fault;
        if (!message && waiting) message = begins(*waiting, serves);
        set(failure_state == State::expired ? State::expired : State::issuing, message,
            waiting ? std::optional<std::uint64_t>(waiting->info.not_before) : std::nullopt);
        return;
    }
    if (stopped()) return;
    std::uint64_t again_now = config_.clock->now();
    std::uint64_t again_mono = config_.clock->mono();
    if (schedule.failures != std::numeric_limits<std::uint32_t>::max()) ++schedule.failures;
    std::uint64_t pause = backoff(schedule.failures);
    if (current) pause = std::min(pause, (current->info.not_after > again_now ? current->info.not_after - again_now : 0) / 4);
    pause = std::max<std::uint64_t>(pause, 300);
    schedule.retry_at = again_now + pause;
    {
        auto lock = memo_lock();
        memo_.hold = again_mono + pause;
    }
    std::string message = joined(std::get<Fault>(outcome).sentence, save(schedule));
    set(failure_state, message, schedule.retry_at);
}

}  // namespace zov::remote_tls
