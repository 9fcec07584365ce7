// The supervisor thread's loop: it sleeps until a message or a timer, merges bursts
// of messages, and decides when to reconcile, run the apps pass, check the output
// and retry; what each of those does is the engine's work.

#include <algorithm>
#include <chrono>
#include <utility>

#include "base/json.h"
#include "eq-macos/engine/rates.h"
#include "eq-macos/supervisor/listeners.h"
#include "eq-macos/supervisor/output_holder.h"
#include "eq-macos/supervisor/supervised.h"
#include "eq-macos/supervisor/unlinked_players.h"
#include "eq-macos/support/log.h"

namespace korvel::engine {

namespace {

struct Flags {
    bool settle = false;
    bool now = false;
    bool apps = false;
    bool stop = false;

    void add(Msg m) {
        switch (m) {
        case Msg::Changed: settle = true; break;
        case Msg::Reconcile: now = true; break;
        case Msg::Rate:
        case Msg::Apps: apps = true; break;
        case Msg::Hush:
        case Msg::Chain: break;
        case Msg::Stop: stop = true; break;
        }
    }
};

audio::Nanos until(audio::Instant when, audio::Instant now) {
    return std::max(audio::Nanos::zero(), std::chrono::duration_cast<audio::Nanos>(when - now));
}

// The system-object listeners that an audio-server restart asks to add again.
void listen_again(audio::Server& server, MsgSender* sender) {
    const audio::Address output{audio::Selector::default_output};
    const audio::Address processes{audio::Selector::process_object_list};
    server.remove_listener(audio::system_object, output, &property_changed, sender);
    server.remove_listener(audio::system_object, processes, &apps_changed, sender);
    listen(server, audio::system_object, audio::Selector::default_output, sender);
    listen_apps(server, audio::system_object, audio::Selector::process_object_list, sender);
    listen_unlinked(server, sender);
}

}  // namespace

Supervised::Settled Supervised::settle_default_output(bool last_read_decides) {
    std::optional<audio::ObjectId> previous;
    std::optional<OutputObservation> observed;
    std::optional<Error> last_failure;
    int failures_in_row = 0;
    for (int read = 0; read < default_output_reads; ++read) {
        audio::Value value;
        audio::Status st = server().get(audio::system_object, {audio::Selector::default_output}, value);
        if (st == audio::status::ok && audio::byte_size(value) != 4) st = audio::status::param;
        if (st != audio::status::ok) {
            last_failure = Error{"find default output device", st};
            previous.reset();
            if (++failures_in_row == 2) return {std::nullopt, std::nullopt, last_failure};
            continue;
        }
        failures_in_row = 0;
        last_failure.reset();
        auto device = std::get<std::uint32_t>(value);
        if (previous && *previous == device) return {device, observed, std::nullopt};
        previous = device;
        observed = work().observe(device);
    }
    // Four reads without two equal answers in a row.
    if (!last_read_decides) return {};
    if (last_failure) return {std::nullopt, std::nullopt, last_failure};
    return {previous, observed, std::nullopt};
}

std::optional<std::string> Supervised::playing_elsewhere(const std::string& uid) {
    std::lock_guard lock(engine.mutex);
    const Engine* e = engine.value.get();
    if (!e || !e->shared || e->shared->silent || e->uid == uid || e->shared->pending_handoff()) return std::nullopt;
    return e->uid;
}

void Supervised::date_change_read_first(const std::optional<std::string>& uid, std::uint64_t read_ns) {
    // A pass that another cause started (the audio watch, an app, the periodic check)
    // can read a new default output before the notification of the change arrives: that
    // thread may wait for a core on a busy machine. A change is dated by the notification
    // only when one came after the last pass read the output; else the time left on it
    // is that of the change before, which would count the new engine as started late and
    // end its guard's quarter second (which waits for the chain planned for the output)
    // before it began. It is dated by this read then, the first sign of it.
    const std::uint64_t last_read = std::exchange(default_read_ns, read_ns);
    if (!uid || !told_default || *uid == *told_default) return;
    std::uint64_t stamp = OUTPUT_CHANGED_AT.load();
    if (stamp <= last_read) OUTPUT_CHANGED_AT.compare_exchange_strong(stamp, read_ns);
}

void Supervised::tell_default_output(const std::optional<std::string>& uid) {
    std::string on;  // the output the engine plays on, "" with none
    bool silent = false, handing = false;
    {
        std::lock_guard lock(engine.mutex);
        if (const Engine* e = engine.value.get(); e && e->shared) {
            on = e->uid;
            silent = e->shared->silent;
            handing = e->shared->pending_handoff().has_value();
        }
    }
    const audio::Instant now = clock().now();
    if (uid == told_default) {
        if (!unfollowed_since || !uid || on != *uid) return;
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(now - *unfollowed_since).count();
        log::line("korvel audio: the engine follows the default output " + *uid + " now, " + std::to_string(took) +
                  " ms after it became the default");
        unfollowed_since.reset();
        return;
    }
    const std::string was = told_default ? *told_default : std::string("none");
    told_default = uid;
    told_stuck = false;
    unfollowed_since.reset();
    if (!uid) {
        log::line("korvel audio: there is no default output now (it was " + was + ")");
        return;
    }
    std::string outcome;
    if (on == *uid) {
        outcome = silent ? "the engine listens there" : "followed";
    } else {
        unfollowed_since = now;
        std::optional<std::string> error;
        {
            std::lock_guard lock(status.mutex);
            error = status.value.error;
        }
        if (on.empty()) outcome = "no engine plays" + (error ? ": " + *error : std::string());
        else if (handing) outcome = "moving: the engine on " + on + " is silenced there first";
        else outcome = "not followed: the engine stays on " + on + (error ? " (" + *error + ")" : std::string());
    }
    log::line("korvel audio: the default output is now " + *uid + " (it was " + was + "): " + outcome);
}

bool Supervised::periodic_check() {
    Settled settled = settle_default_output(false);
    std::optional<std::string> uid;
    if (settled.device && settled.observation) uid = settled.observation->uid;
    // An engine left on an output that is no longer the default, with nothing under way
    // that moves it, is looked at again: a change it missed is followed within a check.
    if (uid) {
        if (auto elsewhere = playing_elsewhere(*uid)) {
            if (!std::exchange(told_stuck, true))
                log::line("korvel audio: the default output is " + *uid + " but the engine still plays on " + *elsewhere +
                          ": looking again");
            return true;
        }
    }
    std::lock_guard lock(published.mutex);
    const Status& p = published.value;
    if (uid != p.reading_uid) return true;
    if (!settled.observation) return p.volume_read == VolumeRead::fresh;  // no reading counts as a failed one
    const auto& outcome = settled.observation->reading.outcome;
    if (const auto* v = std::get_if<Volume>(&outcome)) return !p.volume || !(*p.volume == *v) || p.volume_read != VolumeRead::fresh;
    if (std::holds_alternative<NoVolume>(outcome)) return p.volume.has_value() || p.volume_read != VolumeRead::fresh;
    return p.volume_read == VolumeRead::fresh;
}

void Supervised::reconcile() {
    if (SERVICE_RESTARTED.exchange(false)) {
        log::line("korvel audio: the audio server restarted: starting the engine again");
        rebuild = true;
        watch_failed = false;
        work().forget_after_restart();
        listen_again(server(), this->sender);  // the listeners' client data is the lasting sender
    }
    const auto read_ns = static_cast<std::uint64_t>(clock().now().time_since_epoch().count());
    Settled settled = settle_default_output(true);
    Observation o;
    if (settled.device) {
        // The rates the output offers, whether it can be switched between them, and
        // the rate it runs at.
        const DeviceRates rates = device_rates(server(), *settled.device);
        o.available_rates = rates.rates;
        o.dac = rates.dac;
        o.held = held_sentence(server(), *settled.device);
        std::optional<double> rate;
        if (auto read = nominal_rate(server(), *settled.device); auto* hz = std::get_if<double>(&read)) rate = *hz;
        o.output = std::pair{*settled.device, rate};
        if (settled.observation) {
            o.uid = settled.observation->uid;
            o.reading = settled.observation->reading;
            o.transport = settled.observation->transport;
        }
    } else {
        o.output = settled.failure ? *settled.failure : Error{"find default output device", audio::status::param};
    }
    o.unlinked = unlinked_sentence(server());
    if (o.unlinked != told_unlinked) {
        if (o.unlinked) log::line("korvel audio: " + *o.unlinked);
        else if (told_unlinked) log::line("korvel audio: every player is connected to an output again");
        told_unlinked = o.unlinked;
    }
    // The running engine's devices as they are now.
    std::optional<std::pair<audio::ObjectId, audio::ObjectId>> devices;  // (output, aggregate)
    {
        std::lock_guard lock(engine.mutex);
        if (const Engine* e = engine.value.get(); e && e->shared) devices.emplace(e->output, e->aggregate);
    }
    if (devices) {
        const auto [output, aggregate] = *devices;
        if (aggregate != 0) {
            o.inputs = input_streams(server(), aggregate);
            if (auto read = nominal_rate(server(), aggregate); auto* hz = std::get_if<double>(&read))
                o.aggregate_rate = *hz;
        }
        o.alive = alive(server(), output) && (aggregate == 0 || alive(server(), aggregate));
        // Said once per engine: the reconcile that has it hushed first and the one that
        // rebuilds it both find it so.
        if (!o.alive && told_dead != devices) log::line("korvel audio: the engine's output or aggregate is not alive: rebuilding");
        told_dead = o.alive ? std::nullopt : devices;
    }
    date_change_read_first(o.uid, read_ns);
    apply(o);
    if (settled.device || settled.failure) tell_default_output(o.uid);
}

namespace {

// How long the loop sleeps: the shortest of what is pending, and the part of it that is
// a retry or the levelling hold, which settles when it falls due.
struct Wait {
    audio::Nanos wait;
    std::optional<audio::Nanos> special;
};

Wait next_wait(Supervised& s, audio::Instant start, audio::Instant next_check) {
    std::optional<audio::Nanos> retry, level;
    if (s.retrying()) {
        std::lock_guard lock(s.retry_at.mutex);
        retry = s.retry_at.value ? until(*s.retry_at.value, start) : retry_interval;
    }
    bool none_wanted;
    {
        std::lock_guard lock(s.wanted.mutex);
        none_wanted = !s.wanted.value.has_value();
    }
    if (none_wanted && s.leveled) {
        std::lock_guard lock(s.leveling_at.mutex);
        if (s.leveling_at.value) level = until(*s.leveling_at.value, start);
    }
    Wait w{until(next_check, start), std::nullopt};
    for (auto d : {retry, level})
        if (d) w.special = w.special ? std::min(*w.special, *d) : *d;
    if (w.special) w.wait = std::min(w.wait, *w.special);
    {
        std::lock_guard lock(s.hush_until.mutex);
        if (s.hush_until.value) w.wait = std::min(w.wait, until(*s.hush_until.value, start));
    }
    if (auto d = s.work().switch_wait(start)) w.wait = std::min(w.wait, *d);
    if (s.work().handoff_pending()) w.wait = std::min(w.wait, handoff_poll);
    return w;
}

// Drains what is queued; a settle sleeps and discards what came meanwhile. False on Stop.
bool drain(Supervised& s, MsgReceiver& receiver, Flags& flags) {
    for (;;) {
        auto [o, m] = receiver.try_receive();
        if (!m) break;
        flags.add(*m);
        if (flags.stop) return false;
    }
    if (!flags.settle || flags.now) return true;
    // A reconcile that ran as the change came may have silenced the engine for it
    // already: then nothing a settle would merge is worth the silence it lengthens.
    if (s.work().silenced_for_change()) return true;
    s.pause(settle_delay);
    for (;;) {
        auto [o, m] = receiver.try_receive();
        if (!m) break;
        if (*m == Msg::Stop) return false;
    }
    return !s.stopping;
}

// The retry bookkeeping after a pass.
void keep_retry(Supervised& s, audio::Instant now, bool reconciled) {
    std::lock_guard lock(s.retry_at.mutex);
    if (s.retrying()) {
        if (reconciled || !s.retry_at.value) s.retry_at.value = now + retry_interval;
    } else {
        s.retry_at.value.reset();
    }
}

}  // namespace

void Supervised::run(MsgReceiver receiver) {
    audio::Clock& c = clock();
    audio::Instant next_check = c.now() + check_interval;
    audio::Instant last_instant = c.now();
    std::int64_t last_wall = c.wall_ns();
    for (;;) {
        // 1. The wait: the shortest of what is pending.
        const audio::Instant start = c.now();
        const Wait w = next_wait(*this, start, next_check);
        Flags flags;
        auto [outcome, message] = receiver.receive_until(start + w.wait);
        if (outcome == MsgChannel::Outcome::disconnected) return;
        if (message) {
            flags.add(*message);
        } else if (w.special && w.wait == *w.special) {
            flags.settle = true;  // the retry or the leveling hold fell due
        }
        if (flags.stop) return;
        // 2.
        if (!drain(*this, receiver, flags)) return;

        // 3.-4. Now; the periodic check when due or after the machine slept.
        audio::Instant now = c.now();
        std::int64_t wall = c.wall_ns();
        bool changed = false;
        if (flags.settle || flags.now) {
            next_check = now + check_interval;
        } else {
            std::int64_t wall_ran = std::max<std::int64_t>(0, wall - last_wall);
            std::int64_t mono_ran = std::chrono::duration_cast<audio::Nanos>(now - last_instant).count();
            if (wall_ran - mono_ran > clock_jump.count() || now >= next_check) {
                next_check = now + check_interval;
                changed = periodic_check();
            }
        }
        // 5.-7.
        bool retry_due;
        {
            std::lock_guard lock(retry_at.mutex);
            retry_due = retry_at.value && now >= *retry_at.value;
        }
        bool reconciling = flags.settle || flags.now || changed || retry_due;
        if (!reconciling && flags.apps) reconciling = work().apps_pass();
        if (reconciling) {
            reconcile();
            next_check = now + check_interval;
        }
        // 8.
        keep_retry(*this, now, reconciling);
        // 9.-10.
        work().follow_switch(now);
        work().refresh_chain();
        // A resting audio watch looks again after each pass.
        wake_watch();
        // 11.
        last_instant = now;
        last_wall = wall;
    }
}

}  // namespace korvel::engine
