/*
 * Carries out the shared steps of the supervisor, the audio watch and the rate thread. Status
 * texts take one path: a text is set under the status lock, and a copy is published after the lock
 * is released. Software gain takes another: a hush mutes the engine, and later calls decide from
 * the hush deadline and the followed switch whether it stays muted. Locks nest in the order
 * engine, rate switch, hush deadline, so a step that needs the engine lock must not already hold
 * the inner ones.
 */
#include "eq-macos/supervisor/supervised.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "eq-macos/support/log.h"

namespace korvel::engine {

Supervised::Supervised(std::shared_ptr<audio::Server> server, std::optional<Chain> wanted_chain, OnStatus on_status_,
                       OnApps on_apps_)
    : on_status(std::move(on_status_)), on_apps(std::move(on_apps_)), server_(std::move(server)) {
    wanted.value = std::move(wanted_chain);
    // Needs the server's clock, so it is set in the body, once `server_` is initialised.
    health.value = health::Watch(clock().now());
}

void Supervised::ask_replan() {
    // The lock is held through the call, so a thread that replaces the callback under it waits for
    // a call under way.
    std::lock_guard lock(replan.mutex);
    if (replan.value) replan.value();
}

void Supervised::publish(const Status& s) {
    {
        std::lock_guard lock(published.mutex);
        // Sequence numbers compare only within one reading uid. With 7 published for a uid, a 6
        // for the same uid is not kept, but a 6 for another uid is.
        if (s.reading_uid != published.value.reading_uid || s.reading_seq >= published.value.reading_seq)
            published.value = s;
    }
    if (on_status) on_status(s);
}

void Supervised::report(const std::vector<apps::App>& list) {
    {
        std::lock_guard lock(apps.mutex);
        // The stored list starts empty, so a first report of no apps calls nobody.
        if (apps.value == list) return;
        apps.value = list;
    }
    if (on_apps) on_apps(list);
}

void Supervised::notify(audio::ObjectId device, const std::optional<std::string>& text) {
    if (text) log::line("korvel: telling the user: " + *text);
    {
        std::lock_guard lock(notice.mutex);
        if (text) notice.value.emplace(device, *text);
        else notice.value.reset();
    }
    set_told(&Status::switch_notice, text);
}

void Supervised::note_rate(const std::string& uid, const std::optional<std::string>& text) {
    {
        // The uid is stored even when the text turns out unchanged. The lock is released first
        // because `set_told` takes it again.
        std::lock_guard lock(status.mutex);
        rate_note_uid = uid;
    }
    set_told(&Status::rate_note, text);
}

std::optional<std::string> Supervised::rate_note_for(const Status& next) const {
    // An unknown output keeps the note, so a status without a device does not lose it.
    if (next.output_device && *next.output_device != rate_note_uid) return std::nullopt;
    return status.value.rate_note;
}

void Supervised::set_told(std::optional<std::string> Status::*field, const std::optional<std::string>& text) {
    std::uint64_t faults = work_ ? work_->live_faults() : 0;
    Status copy;
    {
        std::lock_guard lock(status.mutex);
        if (status.value.*field == text) return;
        status.value.*field = text;
        copy = status.value;
    }
    // Only the published copy gets the live clip count; the stored status keeps its own.
    copy.clipped = faults;
    publish(copy);
}

bool Supervised::retrying() const {
    if (analysis_failed || placement_failed || scan_failed) return true;
    {
        std::lock_guard lock(status.mutex);
        const Status& s = status.value;
        if (s.error || s.handoff || s.volume_read != VolumeRead::fresh) return true;
    }
    return watch_failed;
}

bool Supervised::pause(audio::Nanos duration) {
    return !clock().wait_for(duration, [this] { return stopping.load(); });
}

Status Supervised::running(const Engine& e, audio::ObjectId output, audio::Instant now) {
    if (!e.shared) throw std::logic_error("set during start");
    // An engine that only listens for the spectrum plays nothing of its own.
    if (e.shared->silent) return Status{};
    {
        std::lock_guard lock(rate_switch.mutex);
        if (rate_switch.value) rate_switch.value->started(output, now, e.shared->rate);
    }
    return engine_status(e);
}

Status engine_status(const Engine& e) {
    Status part;
    if (!e.shared || e.shared->silent) return part;
    // An engine that is built but not started still reports its output and rate, with `running`
    // false.
    part.running = e.started;
    part.output_device = e.uid;
    part.output_name = e.name;
    part.sample_rate = e.shared->rate;
    return part;
}

std::optional<switching::Snapshot> switch_snapshot(const Engine& e) {
    if (!e.shared || e.shared->silent) return std::nullopt;
    const Shared& sh = *e.shared;
    return switching::Snapshot{sh.rate, sh.last_jump.load(), e.output, sh.jumps.load(), sh.timed_cycles.load()};
}

Supervised::Audible Supervised::audible(audio::Instant now, const std::optional<switching::Snapshot>& snapshot,
                                        double wanted) {
    std::lock_guard switch_lock(rate_switch.mutex);
    {
        std::lock_guard lock(hush_until.mutex);
        if (hush_until.value) {
            // Until the deadline the gain is zero, whether or not a switch is followed.
            if (now < *hush_until.value) return {true, 0.0};
            log::line("korvel: the hush ahead of a switch ran out: fading in");
            hush_until.value.reset();
            if (!rate_switch.value) return {true, wanted};
        } else if (!rate_switch.value) {
            return {false, wanted};
        }
    }
    switching::Switch& sw = *rate_switch.value;
    // Observed before the phase is tested, so this snapshot can already end the muting in the same
    // call.
    if (snapshot) sw.observe(*snapshot, now);
    if (sw.phase.kind != switching::Phase::Kind::Watching || sw.steady_by(now)) {
        // The first fade-in after the switch ramps fast, later changes normally.
        const bool quick = sw.fade_in(now);
        // Once the finished switch is dropped, the next call finds none and answers with the
        // normal ramp.
        if (sw.phase.kind == switching::Phase::Kind::Done) rate_switch.value.reset();
        return {quick, wanted};
    }
    return {true, 0.0};
}

void Supervised::regain() {
    std::lock_guard engine_lock(engine.mutex);
    Engine* e = engine.value.get();
    if (!e) return;
    if (!e->shared) throw std::logic_error("set during start");
    double wanted;
    {
        std::lock_guard lock(software.mutex);
        wanted = software.value.gain(e->uid, e->settable);
    }
    const Audible a = audible(clock().now(), switch_snapshot(*e), wanted);
    if (a.quick)
        Engine::set_gain_quickly(*e->shared, a.gain);
    else
        e->shared->software_gain.store(std::isnan(a.gain) ? 0.0 : std::clamp(a.gain, 0.0, 1.0));
    // Keeps the wanted gain, not the applied one, so a mute during a switch does not show here.
    gain = wanted;
}

bool Supervised::hush(audio::ObjectId device, audio::Instant asked_at, double rate_hz) {
    // Done before any lock is taken, since it may publish and so run the status callback.
    notify(device, std::nullopt);
    std::lock_guard engine_lock(engine.mutex);
    std::lock_guard switch_lock(rate_switch.mutex);
    {
        std::lock_guard lock(hush_until.mutex);
        hush_until.value.reset();
    }
    Engine* e = engine.value.get();
    if (!e || e->output != device || !e->shared || e->shared->silent) {
        // A refused hush also drops a switch followed earlier.
        rate_switch.value.reset();
        return false;
    }
    rate_switch.value.emplace(device, asked_at, rate_hz);
    // Clock-drift measurement pauses for the switch.
    std::uint32_t seq = e->shared->meter.switch_seq.load();
    // Makes an even count odd, 4 to 5, retrying when another thread changes it. A count already
    // odd is left alone, so a second hush during a switch does not turn it even.
    while ((seq & 1) == 0 && !e->shared->meter.switch_seq.compare_exchange_weak(seq, seq + 1)) {
    }
    Engine::set_gain_quickly(*e->shared, 0.0);
    return true;
}

void Supervised::unhush() {
    std::optional<switching::Switch> dropped;
    {
        std::lock_guard lock(rate_switch.mutex);
        // The lock ends with this block, because `regain` takes the engine lock first and then
        // this one.
        dropped = std::exchange(rate_switch.value, std::nullopt);
    }
    regain();
}

bool Supervised::writing() { return any_process_plays(server()); }

audio::Nanos Supervised::rest_watch() {
    watch_resting = true;
    if (work().at_rest()) return watch_rest_limit;
    if (const std::optional<audio::Instant> due = work().steady_until()) {
        const audio::Nanos left = std::chrono::duration_cast<audio::Nanos>(*due - clock().now());
        // A moment already past gives zero, one 3 s ahead gives 3 s, and one 90 s ahead gives the
        // 60 s limit.
        return std::clamp(left, audio::Nanos::zero(), watch_rest_limit);
    }
    watch_resting = false;
    return watch_interval;
}

void Supervised::wake_watch() {
    // The exchange lets one caller send for each rest, however many call at once.
    if (!watch_resting.exchange(false)) return;
    std::lock_guard lock(watch_waker.mutex);
    watch_waker.value.send(true);
}

void Supervised::asked(std::optional<double> nearest_hz) {
    {
        std::lock_guard lock(rate_switch.mutex);
        // While a switch to 96000 is followed, a request for 96000 leaves it alone; 44100 or no
        // rate cancels it.
        if (!rate_switch.value || (nearest_hz && *nearest_hz == rate_switch.value->rate)) return;
        rate_switch.value->cancel(clock().now());
    }
    regain();
}

}  // namespace korvel::engine
