#include "eq-macos/supervisor/running_work.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "base/json.h"
#include "base/saturate.h"
#include "eq-macos/supervisor/listeners.h"
#include "eq-macos/supervisor/stimulus_refresh.h"
#include "eq-macos/support/log.h"
#include "eq-macos/volume/device_volume.h"

namespace korvel::engine {

namespace {

// How long ago the output last called the engine (or the engine started, before its
// first cycle), by the server's host time `now`.
audio::Nanos since_cycle(const Shared& sh, std::uint64_t now) {
    const std::uint64_t since = std::max(sh.meter.started_at, sh.meter.last_cycle.load(std::memory_order_relaxed));
    const double idle_ns = now > since ? static_cast<double>(now - since) * sh.meter.ns_per_tick : 0.0;
    return audio::Nanos(korvel::saturate<std::int64_t>(idle_ns));
}

// The output has called the engine no cycle for three of its buffers and a tenth of a
// second: its graph rests (the speakers sleep), it is not merely late.
bool asleep(const Shared& sh, std::uint64_t now) {
    const double buffers_ns = 3.0 * static_cast<double>(sh.meter.buffer_us.load()) * 1000.0;
    const audio::Nanos quiet(korvel::saturate<std::int64_t>(std::max(buffers_ns, 100e6)));
    return since_cycle(sh, now) > quiet;
}

// A test signal sounds, or asks for a fresh chain.
bool signal_on(const Shared& sh) {
    const stimulus::Stimulus& signal = sh.stimulus;
    return signal.wants_fresh.load() || signal.deadline.load() > signal.clock_now();
}

// The same, or a signal may still ask for a fresh chain by itself: the IO procedure
// has not cleared its lease, or has not ended a signal it started (ending one asks).
bool signal_unsettled(const Shared& sh) {
    const stimulus::Stimulus& signal = sh.stimulus;
    return signal_on(sh) || signal.deadline.load() != 0 || signal.started.load() > signal.finished.load();
}

// A retune that follows the output's new rate in place: the engine plays the chain
// planned for this output (`planned`: and it is not stale), stays there, and nothing
// holds its output (no hush, no gate, no test signal). It plays that same chain at the
// new rate at once, neither hushed for the change nor started silent in a guarded
// hand-off: its sound, volume and cut are the ones it played, and waiting for the
// daemon's release and the chain's warm-up would leave the speakers silent for a tenth
// of a second or more at every wake at a new rate. The daemon's plan for the new rate
// then comes through the ordinary hand-off.
bool follows_rate_in_place(const Engine& e, const std::optional<std::string>& uid, Want want, Fit fit, bool planned) {
    if (fit != Fit::Retune || want != Want::WithChain || !planned || !uid || e.uid != *uid || e.neutral) return false;
    const Shared* sh = e.shared.get();
    return sh && !sh->silent && !sh->pending_handoff() && !signal_unsettled(*sh);
}

}  // namespace

bool idle(const Shared& sh, std::uint64_t now) { return since_cycle(sh, now) > watch_interval; }

namespace {

// The process's CPU time, none when unreadable.
std::optional<std::int64_t> process_cpu_ns() {
    timespec t{};
    if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0) return std::nullopt;
    return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// The one-minute load average, none when unknown.
std::optional<double> load_average() {
    double load[1];
    if (::getloadavg(load, 1) != 1) return std::nullopt;
    return load[0];
}

}  // namespace

OutputObservation RunningWork::observe(audio::ObjectId device) {
    OutputObservation o;
    audio::Value uid;
    if (s_.server().get(device, {audio::Selector::device_uid}, uid) == audio::status::ok)
        if (auto* text = std::get_if<std::string>(&uid)) o.uid = *text;
    volume::Hal hal(s_.server());
    o.reading = volume::reading(hal, device);
    o.transport = transport(s_.server(), device);
    return o;
}

void RunningWork::apply(const Observation& o) {
    Status previous;
    {
        std::lock_guard lock(s_.status.mutex);
        previous = s_.status.value;
    }
    const VolumeInEffect effect = volume_in_effect(o, previous);
    const std::optional<std::string>& uid = o.uid;
    follow_volume(o, previous, effect);
    const std::optional<audio::ObjectId> device = o.device();
    std::optional<FitFacts> observed;  // of the running engine, on the output found
    const WantFacts facts = gather_facts(o, device, observed);
    const Want want = choose_want(facts);
    const bool processing = processing_needed(facts);
    s_.processing = want == Want::WithChain || want == Want::Neutral;
    s_.lingering = want == Want::Neutral && !processing;
    Fit fit = Fit::Rebuild;
    if (observed) {
        FitFacts f = *observed;
        f.silent_wanted = want == Want::Listening;
        if (f.silent_wanted) f.slots_short = false;
        fit = choose_fit(f);
    }
    // A chain planned for plugin revisions that changed since is never played: the
    // silent chain plays until the daemon plans it again.
    const bool stale = want == Want::WithChain && wanted_stale();
    if (stale) s_.ask_replan();
    s_.analysis_failed = false;
    if (fit != Fit::Keep) switch_line(fit, observed, o);

    // With gated hand-offs a playing engine changes only once the daemon released
    // the hush that silences it first.
    bool planned_here;
    {
        std::lock_guard lock(s_.chain_output.mutex);
        planned_here = uid && s_.chain_output.value == uid;
    }
    if (s_.gated && hushed_for_change(uid, want, fit, planned_here && !stale)) {
        if (rebuild_asked_) s_.rebuild = true;  // still asked of the reconcile that acts
        publish_held(previous, o, effect);
        return;
    }

    std::optional<std::string> error;
    Acted acted;
    if (want == Want::NoEngine) {
        tear_down();
    } else if (!device) {
        tear_down();
        error = failure_text(std::get<Error>(o.output), processing);
    } else {
        {
            // The chain locks first, as the handle takes them, so that the build sees
            // a chain and its factory together.
            std::lock_guard wanted_lock(s_.wanted.mutex);
            std::lock_guard factory_lock(s_.stage_factory.mutex);
            std::lock_guard output_lock(s_.chain_output.mutex);
            acted = act(*device, uid, want, fit, stale);
        }
        if (acted.failure) error = failure_text(*acted.failure, processing);
        std::lock_guard lock(s_.engine.mutex);
        if (Engine* e = s_.engine.value.get(); e && uid && e->uid == *uid) e->settable = effect.settable;
    }
    s_.regain();
    s_.place_apps(apps_);
    output_and_volume_lines(o, previous, effect);
    publish_status(error, o, effect, acted.part);
    // A chain whose plugins changed revision while the engine was being changed.
    const bool went_stale = want == Want::WithChain && !stale && wanted_stale();
    // The new engine plays the wanted chain; the daemon plans again to learn its id.
    if (acted.part || went_stale) s_.ask_replan();
}

void RunningWork::follow_volume(const Observation& o, const Status& previous, const VolumeInEffect& effect) {
    {
        // An output that sets its own volume keeps the software level out of the way
        // unless it is forced.
        std::lock_guard lock(s_.software.mutex);
        s_.gain = o.uid ? s_.software.value.gain(*o.uid, effect.settable) : 1.0;
    }
    if (!(previous.volume == effect.volume)) ++s_.volume_moves;
    const std::optional<audio::ObjectId> device = o.device();
    // A volume the user moves on this output wakes the supervisor.
    for (const volume::Failure& f : s_.watch(device.has_value(), device.value_or(0))) {
        if (log::due("watch")) log::line(failed_line("listening to", o.transport, f));
    }
}

WantFacts RunningWork::gather_facts(const Observation& o, const std::optional<audio::ObjectId>& device,
                                    std::optional<FitFacts>& observed) {
    apps_ = s_.look_at_apps();
    s_.leveled = apps_.leveled;
    rebuild_asked_ = s_.rebuild.exchange(false);
    WantFacts facts;
    facts.leveled = apps_.leveled;
    {
        std::lock_guard lock(s_.wanted.mutex);
        facts.chain = s_.wanted.value.has_value();
    }
    facts.gain = s_.gain.load();
    facts.analysis = s_.analysis.load();
    facts.playing = apps::any_playing(apps_.groups);
    engine_seen_.reset();
    std::lock_guard lock(s_.engine.mutex);
    const Engine* e = s_.engine.value.get();
    if (!e || !e->shared) return facts;
    const Shared& sh = *e->shared;
    engine_seen_.emplace(e->output, sh.rate, sh.silent);
    // An engine whose guarded hand-off the daemon has not released yet stays.
    if (sh.gate) facts.held = !sh.gate->released.load();
    if (device) observed = fit_facts(*e, *device, o);
    // An engine that played within the last 4 s stays while it fits, so that turning
    // the chain off does not cut what plays; it lingers until quiet.
    const std::uint64_t quiet_ns = sh.meter.quiet_for(sh.rate, s_.server().host_time());
    if (observed && !sh.silent && quiet_ns / 1'000'000'000 <= 4) facts.keeps_apps = choose_fit(*observed) != Fit::Rebuild;
    return facts;
}

bool RunningWork::wanted_stale() {
    std::lock_guard lock(s_.wanted.mutex);
    return s_.wanted.value && !s_.wanted.value->second.planned_now();
}

void RunningWork::switch_line(Fit fit, const std::optional<FitFacts>& observed, const Observation& o) {
    const auto some = [](const std::string& inner) { return "Some(" + inner + ")"; };
    std::string engine = "None", out = "None", aggregate = "None", inputs = "none";
    if (engine_seen_) {
        const auto& [device, rate, silent] = *engine_seen_;
        engine = some("(" + std::to_string(device) + ", " + rate_text(rate) + ", " +
                      (silent ? "true" : "false") + ")");
    }
    if (const auto device = o.device(); device && o.output_rate())
        out = some("(" + std::to_string(*device) + ", " + rate_text(*o.output_rate()) + ")");
    if (observed) {
        if (observed->aggregate_rate_hz) aggregate = some(rate_text(*observed->aggregate_rate_hz));
        if (observed->input_count) inputs = std::to_string(*observed->input_count) + " stream(s)";
        if (!observed->inputs_error.empty()) inputs = observed->inputs_error;
    }
    std::lock_guard lock(s_.rate_switch.mutex);
    if (!s_.rate_switch.value) return;
    log::line(s_.rate_switch.value->head(s_.clock().now()) + "engine " + fit_text(fit) + " (engine " + engine +
              ", output " + out + ", aggregate at " + aggregate + ", inputs " + inputs + ")");
}

std::optional<std::string> RunningWork::failure_text(const Error& error, bool processing) {
    if (processing) return error.text();
    // Only analysis (or nothing the user asked for) needed this engine: a line, and
    // the loop tries again.
    log::plain("korvel analysis tap: " + error.text());
    s_.analysis_failed = true;
    return std::nullopt;
}

void RunningWork::tear_down() {
    take_engine().reset();  // fades out and tears down outside the engine lock
}

std::unique_ptr<Engine> RunningWork::take_engine() {
    s_.told_dead.reset();
    std::lock_guard lock(s_.engine.mutex);
    return std::move(s_.engine.value);
}

void RunningWork::publish_status(const std::optional<std::string>& error, const Observation& o,
                                 const VolumeInEffect& effect, const std::optional<Status>& part) {
    Status next;
    {
        std::lock_guard lock(s_.engine.mutex);
        if (const Engine* e = s_.engine.value.get()) {
            // A built or retuned engine's part as it started; a kept one's as it runs.
            next = part ? *part : engine_status(*e);
            if (e->shared && !e->shared->silent) next.handoff = e->shared->pending_handoff();
        }
    }
    next.dac = o.dac;
    next.available_rates = o.available_rates;
    next.output_held = o.held;
    // What stops the engine comes first; else players the session manager left
    // unconnected, which nothing of korvel's can bring back.
    next.error = error ? error : o.unlinked;
    if (o.reading) {
        next.reading_uid = o.uid;
        next.reading_seq = o.reading->seq;
        next.transport = static_cast<std::uint8_t>(o.transport);
    }
    next.volume = effect.volume;
    next.volume_read = effect.volume_read;
    // A reading the daemon has not been told yet (one kept by a read of its own, say)
    // is told even when the status stays as it is.
    bool untold;
    {
        std::lock_guard lock(s_.published.mutex);
        const Status& told = s_.published.value;
        const bool same = told.reading_uid == next.reading_uid && told.volume == next.volume &&
                          told.volume_read == next.volume_read;
        untold = !same && !(told.reading_uid == next.reading_uid && next.reading_seq < told.reading_seq);
    }
    {
        std::lock_guard lock(s_.status.mutex);
        // The notice told to the user stays until `notify` clears it; the note on a held
        // rate stays with its output.
        next.switch_notice = s_.status.value.switch_notice;
        next.rate_note = s_.rate_note_for(next);
        // An unchanged status goes out again while it holds a hand-off, so that a
        // daemon that could not release it yet is asked again.
        if (s_.status.value == next && !next.handoff && !untold) return;
        s_.status.value = next;
    }
    s_.publish(next);
}

bool RunningWork::hushed_for_change(const std::optional<std::string>& uid, Want want, Fit fit, bool planned) {
    std::lock_guard lock(s_.engine.mutex);
    Engine* e = s_.engine.value.get();
    if (!e || !e->shared || e->shared->silent) return false;
    if (follows_rate_in_place(*e, uid, want, fit, planned)) return false;
    Shared& sh = *e->shared;
    if (want == Want::NoEngine || fit != Fit::Keep) {
        const std::string& target = uid ? *uid : e->uid;
        {
            std::lock_guard handoff_lock(sh.handoff_mutex);
            if (sh.handoff.hush_uid != target) {
                sh.handoff.hush_uid = target;
                if (sh.hush_token.load() != 0) {
                    sh.released = false;
                    sh.hush_token = next_chain_id();
                }
            }
            if (sh.hush_token.load() == 0) {
                sh.released = false;
                sh.hush_token = next_chain_id();
                sh.stimulus.end_lease();
            }
        }
        return !sh.released.load();
    }
    if (sh.hush_token.load() == 0) return false;
    if (!sh.released.load()) return true;
    sh.hush_token = 0;  // released: the engine stays and is heard again
    std::lock_guard handoff_lock(sh.handoff_mutex);
    sh.handoff.hush_uid.clear();
    return false;
}

void RunningWork::publish_held(const Status& previous, const Observation& o, const VolumeInEffect& effect) {
    Status next = previous;
    {
        std::lock_guard lock(s_.engine.mutex);
        if (const Engine* e = s_.engine.value.get(); e && e->shared) {
            next.handoff = e->shared->pending_handoff();
            next.output_device = e->uid;
        }
    }
    next.reading_uid = o.reading ? o.uid : std::nullopt;
    next.reading_seq = o.reading ? o.reading->seq : 0;
    next.output_held = o.held;
    next.volume = effect.volume;
    next.volume_read = effect.volume_read;
    {
        std::lock_guard lock(s_.status.mutex);
        // A notice told or cleared meanwhile (the rate thread clears it) stays as it is.
        next.switch_notice = s_.status.value.switch_notice;
        next.rate_note = s_.rate_note_for(next);
        s_.status.value = next;
    }
    s_.publish(next);
}

FitFacts RunningWork::fit_facts(const Engine& e, audio::ObjectId device, const Observation& o) {
    FitFacts f;
    f.engine = e.shared != nullptr;
    f.output_found = true;
    f.rebuild_asked = rebuild_asked_;
    f.same_output = e.output == device;
    f.silent = e.shared && e.shared->silent;
    f.engine_rate_hz = e.shared ? e.shared->rate : 0;
    f.slots_short = s_.slots_short(e, apps_);
    f.output_rate_hz = o.output_rate();
    if (o.inputs) {
        if (const auto* list = std::get_if<std::vector<Input>>(&*o.inputs)) {
            f.inputs_differ = *list != e.inputs;
            f.input_count = list->size();
        } else {
            f.inputs_failed = true;
            f.inputs_error = std::get<Error>(*o.inputs).text();
        }
    }
    f.aggregate_rate_hz = o.aggregate_rate;
    f.alive = o.alive;
    return f;
}

double RunningWork::start_gain() {
    // A switch still watched keeps the engine muted until it runs steadily.
    std::lock_guard lock(s_.rate_switch.mutex);
    if (s_.rate_switch.value && s_.rate_switch.value->phase.kind == switching::Phase::Kind::Watching) return 0.0;
    return s_.gain.load();
}

std::uint64_t RunningWork::guard_elapsed(const Engine& e, bool output_changed) {
    const auto now_ns = static_cast<std::uint64_t>(s_.clock().now().time_since_epoch().count());
    std::uint64_t since = now_ns;
    if (const std::uint64_t changed_at = OUTPUT_CHANGED_AT.load(); output_changed && changed_at != 0)
        since = changed_at;
    else if (!output_changed && e.shared && e.shared->gate)
        since = e.shared->gate->started_ns();
    return now_ns > since ? now_ns - since : 0;
}

RunningWork::Acted RunningWork::act(audio::ObjectId device, const std::optional<std::string>& uid, Want want,
                                    Fit fit, bool stale) {
    const bool planned_here = uid && s_.chain_output.value == uid;
    // The chain the engine plays.
    std::optional<Chain> played;
    if (want == Want::WithChain) played = stale ? silent_chain() : s_.wanted.value;
    if (want == Want::Neutral) played = Chain{};
    const std::shared_ptr<eq::StageFactory> limiter =
        want == Want::WithChain && !stale ? s_.stage_factory.value : nullptr;
    bool guarded = want == Want::WithChain;
    std::uint64_t elapsed_ns = 0;
    Engine* running = nullptr;
    {
        std::lock_guard lock(s_.engine.mutex);
        if (Engine* e = s_.engine.value.get()) {
            if (fit == Fit::Keep) {
                keep(*e, want, planned_here, stale);
                return {};
            }
            // The engine starts silent and takes its chain through the guarded
            // hand-off when the output changed or the chain does not play yet.
            const bool output_changed = !uid || e->uid != *uid;
            guarded = want == Want::WithChain || (want == Want::Neutral && output_changed);
            if (follows_rate_in_place(*e, uid, want, fit, planned_here && !stale)) guarded = false;
            elapsed_ns = guard_elapsed(*e, output_changed);
            running = e;
        }
    }
    if (running && fit == Fit::Retune) {
        // The new record is made while the engine plays on, and the fade waits on the
        // server's clock: both outside the engine lock that the audio watch and the
        // handle take meanwhile; only this thread replaces the engine. Whether the
        // speakers sleep is read once the record is made: they may have woken meanwhile.
        const Engine::Retuning r{played, start_gain(), guarded ? nullptr : limiter, guarded, elapsed_ns, s_.gated};
        auto next = running->retuned(r);
        const bool slept = asleep(*running->shared, s_.server().host_time());
        Engine::fade_out(running->shared.get(), running->started, s_.server());
        std::optional<Error> failed;
        if (auto* made = std::get_if<std::unique_ptr<Shared>>(&next)) {
            std::lock_guard lock(s_.engine.mutex);
            failed = running->retune(std::move(*made), slept);
            if (!failed) {
                running->neutral = want != Want::WithChain || guarded;
                hand_played(*running, uid, played, want, stale);
                return {s_.running(*running, running->output, s_.clock().now()), std::nullopt};
            }
        } else {
            failed = std::get<Error>(next);
        }
        log::plain("korvel: retuning the engine: " + failed->text());
    }
    std::unique_ptr<Engine> old = take_engine();
    // An engine leaving its output for another fades out there without waiting out a
    // cycle more: the next output is silent until the new engine plays.
    const bool changed_output = old && uid && old->uid != *uid;
    if (old && old->uid != uid.value_or(std::string()))
        Engine::fade_out(old->shared.get(), old->started, s_.server(), true);
    old.reset();  // fades out and tears down outside the engine lock

    StartRequest r;
    r.output = device;
    if (want != Want::Listening) r.chain = guarded ? Chain{} : played;
    r.limiter = guarded ? nullptr : limiter;
    r.limiter_now = true;
    r.guarded = guarded;
    r.guard_elapsed_ns = elapsed_ns;
    r.hold = s_.gated;
    r.analysis = s_.analysis.load();
    r.software_gain = start_gain();
    if (want != Want::Listening) {
        Supervised::Starting apps = s_.starting(apps_);
        r.starts = std::move(apps.starts);
        r.direct = std::move(apps.direct);
    }
    // A change of the engine's devices (a new rate, a device gone) wakes the supervisor.
    r.listeners = Listeners{&property_changed, &health::overloaded, s_.sender};
    r.clip_bell = &s_.clip_bell;
    auto made = Engine::start(s_.server(), std::move(r));
    if (auto* e = std::get_if<Error>(&made)) return {std::nullopt, *e};
    ++s_.engine_starts;
    std::lock_guard lock(s_.engine.mutex);
    s_.engine.value = std::move(std::get<std::unique_ptr<Engine>>(made));
    Engine& e = *s_.engine.value;
    if (changed_output && e.shared && e.shared->gate) e.shared->gate->change_started_ns.store(e.shared->now_ns());
    // The analysis may have been turned on or off while the engine was built.
    e.shared->analysing.store(s_.analysis.load());
    e.neutral = want != Want::WithChain || guarded;
    if (guarded) hand_played(e, uid, played, want, stale);
    return {s_.running(e, e.output, s_.clock().now()), std::nullopt};
}

void RunningWork::hand_played(Engine& e, const std::optional<std::string>& uid, const std::optional<Chain>& played,
                              Want want, bool stale) {
    if (!uid || s_.chain_output.value != uid || !played || !e.shared || e.shared->silent || !e.shared->gate) return;
    const std::shared_ptr<eq::StageFactory> factory = stale ? nullptr : s_.stage_factory.value;
    auto pair = fresh_chain(played, factory, e.shared->rate, s_.gain.load());
    if (Engine::hand_output_on(e, *uid, std::move(pair)) && want == Want::WithChain) e.neutral = false;
}

void RunningWork::keep(Engine& e, Want want, bool planned_here, bool stale) {
    if (!e.shared || e.shared->silent) return;
    if (want == Want::Neutral && !e.neutral) {
        Engine::set_preset(*e.shared, e.neutral, std::nullopt, nullptr, false);
    } else if (want == Want::WithChain && !stale && e.neutral && s_.wanted.value && planned_here &&
               !e.shared->pending_handoff()) {
        // The chain the daemon wants replaces the neutral one this engine kept playing.
        Engine::set_preset(*e.shared, e.neutral, s_.wanted.value, s_.stage_factory.value, true);
    }
}

void RunningWork::follow_switch(audio::Instant now) {
    bool following;
    {
        std::lock_guard lock(s_.rate_switch.mutex);
        following = s_.rate_switch.value.has_value();
    }
    if (!following) {
        bool hushed;
        {
            std::lock_guard lock(s_.hush_until.mutex);
            hushed = s_.hush_until.value.has_value();
        }
        if (hushed) s_.regain();  // ends a hush that ran out
        return;
    }
    audio::Server& server = s_.server();
    switching::Look look;
    if (auto found = default_output(server); auto* device = std::get_if<audio::ObjectId>(&found)) {
        look.output = *device;
        if (auto rate = nominal_rate(server, *device); auto* hz = std::get_if<double>(&rate)) look.dac_rate = *hz;
    }
    audio::ObjectId aggregate = 0;
    {
        std::lock_guard lock(s_.engine.mutex);
        if (const Engine* e = s_.engine.value.get()) aggregate = e->aggregate;
    }
    if (aggregate != 0)
        if (auto rate = nominal_rate(server, aggregate); auto* hz = std::get_if<double>(&rate)) look.aggregate_rate = *hz;
    look.writing = s_.writing();
    look.processing = s_.processing.load();

    bool tell = false;
    audio::ObjectId device = 0;
    std::string name;
    double rate = 0;
    {
        std::lock_guard engine_lock(s_.engine.mutex);
        const Engine* e = s_.engine.value.get();
        if (e) {
            look.engine = switch_snapshot(*e);
            if (look.engine) name = e->name;
        }
        std::lock_guard lock(s_.rate_switch.mutex);
        if (!s_.rate_switch.value) return;
        switching::Switch& sw = *s_.rate_switch.value;
        tell = sw.next(now, look);
        device = sw.device;
        rate = sw.rate;
        const bool waiting = sw.phase.kind == switching::Phase::Kind::Watching && (!sw.due || now < *sw.due);
        if (!e && !waiting) s_.rate_switch.value.reset();
    }
    if (tell) {
        const std::string who = name.empty() ? "device " + std::to_string(device) : name;
        s_.notify(device, who + " didn't take " + rate_text(rate / 1000.0) +
                              " kHz cleanly; if the sound is wrong, re-plug it");
    }
    s_.regain();
}

std::optional<audio::Nanos> RunningWork::switch_wait(audio::Instant now) {
    std::lock_guard lock(s_.rate_switch.mutex);
    if (!s_.rate_switch.value) return std::nullopt;
    return s_.rate_switch.value->wait(now);
}

void RunningWork::refresh_chain() {
    bool replan = false;
    std::unique_ptr<eq::Equalizer> fresh, replaced, retired;  // freed after the locks
    {
        std::lock_guard wanted_lock(s_.wanted.mutex);
        std::lock_guard engine_lock(s_.engine.mutex);
        Engine* e = s_.engine.value.get();
        if (!s_.wanted.value || !e || !e->shared || e->shared->silent) return;
        Shared& sh = *e->shared;
        const std::uint64_t waiting = sh.waiting_id.load();
        if (waiting == 0 || waiting == s_.waiting_seen.load()) return;
        const Chain& chain = *s_.wanted.value;
        if (chain.second.planned_now()) {
            fresh = eq::Equalizer::prepare(chain.first, chain.second, 2, std::nullopt, sh.rate);
            if (!fresh->stale()) {
                std::lock_guard lock(sh.handoff_mutex);
                Handoff& h = sh.handoff;
                if (h.next_id == waiting && h.next) {
                    replaced = std::exchange(h.next, std::move(fresh));
                    retired = std::move(h.retired);
                    sh.waiting_id.store(0);
                    return;
                }
            }
        }
        if (sh.waiting_id.load() == waiting) {
            s_.waiting_seen = waiting;
            replan = true;
        }
    }
    if (replan) s_.ask_replan();
}

bool RunningWork::handoff_pending() {
    std::lock_guard lock(s_.engine.mutex);
    const Engine* e = s_.engine.value.get();
    if (!e || !e->shared) return false;
    const Shared& sh = *e->shared;
    const std::uint64_t asked = sh.asked_id.load();
    if (asked == 0 || sh.chain_plays(asked)) return false;
    // Only the IO cycles move a hand-off on. While the output calls none (a graph at
    // rest with nothing playing) there is nothing to look for; the audio watch sees the
    // cycles come back.
    return !idle(sh, s_.server().host_time());
}

bool RunningWork::silenced_for_change() {
    std::lock_guard lock(s_.engine.mutex);
    const Engine* e = s_.engine.value.get();
    return e && e->shared && !e->shared->silent && e->shared->hush_token.load() != 0;
}

void RunningWork::look_at_audio() {
    const audio::Instant now = s_.clock().now();
    std::unique_lock engine_lock(s_.engine.mutex);
    Engine* e = s_.engine.value.get();
    if (!e || !e->shared || e->shared->silent) {
        engine_lock.unlock();
        s_.woke_output_ns.store(0);
        unreleased_.reset();
        std::lock_guard lock(s_.health.mutex);
        s_.health.value.forget(now);
        return;
    }
    Shared& sh = *e->shared;
    if (collect(sh)) log::line("korvel audio: the new engine plays unequalised until its chain is ready");
    tell_late_first_sound(*e);
    // The status must carry the hand-off the engine holds, for the daemon to release.
    const std::optional<std::uint64_t> pending = sh.pending_handoff();
    bool differs;
    {
        std::lock_guard lock(s_.status.mutex);
        differs = s_.status.value.handoff != pending;
    }
    if (differs && s_.sender) s_.sender->send(Msg::Reconcile);
    // What the daemon has yet to release: the hush, else the gate.
    std::optional<std::uint64_t> unreleased;
    if (const std::uint64_t hush = sh.hush_token.load(); hush != 0 && !sh.released.load())
        unreleased = hush;
    else if (sh.gate && !sh.gate->released.load())
        unreleased = sh.gate->token;
    if (!unreleased || !unreleased_ || unreleased_->first != *unreleased) {
        unreleased_.reset();
        if (unreleased) unreleased_.emplace(*unreleased, now);
    } else if (now - unreleased_->second >= kReleaseBound) {
        log::line("korvel audio: the output hand-off " + std::to_string(*unreleased) + " was not released in " +
                  std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kReleaseBound).count()) +
                  " s: releasing it");
        unreleased_.reset();
        if (release_output_handoff(sh, unreleased) && s_.sender) s_.sender->send(Msg::Reconcile);
    }
    const std::pair<audio::ObjectId, std::uint32_t> latency{e->aggregate, sh.latency.load()};
    const bool sounding = signal_on(sh);
    const std::uint64_t host_now = s_.server().host_time();
    const health::Progress seen{e->aggregate, sh.timed_cycles.load(), sh.jumps.load(), false, false,
                                since_cycle(sh, host_now)};
    const std::uint64_t quiet_ns = sh.meter.quiet_for(sh.rate, host_now);
    const audio::ObjectId output = e->output;
    bool switching;
    {
        std::lock_guard lock(s_.rate_switch.mutex);
        switching = s_.rate_switch.value.has_value();
    }
    std::lock_guard health_lock(s_.health.mutex);
    health::Watch& watch = s_.health.value;
    std::optional<bool> converting;
    if (e->tap_format.conversion != Conversion::Unreadable) converting = e->tap_format.conversion == Conversion::Converted;
    watch.set_tap(e->tap_format.rate, converting);
    const std::optional<health::Period> period = watch.take(sh.meter, switching, pending.has_value(), now);
    engine_lock.unlock();

    // The graph learns how far behind its input the engine plays, where the server
    // passes that on; a server that does not take it is not asked again.
    if (told_latency_ != latency) {
        told_latency_ = latency;
        const audio::Address address{audio::Selector::processing_latency};
        if (s_.server().has(latency.first, address)) s_.server().set(latency.first, address, latency.second);
    }
    // An output woken for a test signal rests again 3 s after the last signal ended or
    // was asked for.
    if (std::uint64_t woke = s_.woke_output_ns.load(); woke != 0) {
        const std::uint64_t now_ns = s_.server().host_time();
        if (sounding)
            s_.woke_output_ns.store(std::max<std::uint64_t>(1, now_ns));
        else if (now_ns > woke + 3'000'000'000ull && s_.woke_output_ns.compare_exchange_strong(woke, 0))
            s_.server().set(latency.first, audio::Address{audio::Selector::wakes_output}, audio::Value(std::uint32_t{0}));
    }

    health::Progress progress = seen;
    progress.switching = switching;
    progress.playing = watch.needs_playing(progress) && s_.writing();
    if (watch.stalled(progress, now)) {
        log::line(std::string("korvel audio: the ") + transport_label(transport(s_.server(), output)) +
                  " output stopped calling the engine for 1 s: rebuilding it");
        s_.rebuild = true;
        if (s_.sender) s_.sender->send(Msg::Reconcile);
    }
    // An engine kept only because it ran lately goes once it was quiet for 5 s.
    if (quiet_ns / 1'000'000'000 > 4 && s_.lingering.exchange(false) && s_.sender) s_.sender->send(Msg::Reconcile);
    if (!period) return;
    const health::Events events{s_.chain_edits.exchange(0), s_.volume_moves.exchange(0),
                                s_.app_level_changes.exchange(0), s_.engine_starts.exchange(0), switching};
    const auto [relock, glitch] =
        watch.report(*period, health::OVERLOADS.exchange(0), events, now, process_cpu_ns(), load_average());
    if (relock) log::line(*relock);
    if (glitch) {
        watch.set_last_glitch(log::stamp() + " " + *glitch);
        log::line(*glitch);
    }
}

void RunningWork::refresh_stimulus() { engine::refresh_stimulus(s_); }

bool RunningWork::at_rest() {
    if (s_.lingering.load() || unreleased_ || s_.woke_output_ns.load() != 0) return false;
    {
        std::lock_guard lock(s_.rate_switch.mutex);
        if (s_.rate_switch.value) return false;
    }
    {
        std::lock_guard lock(s_.engine.mutex);
        const Engine* e = s_.engine.value.get();
        if (e && e->shared && !e->shared->silent) {
            const Shared& sh = *e->shared;
            if (signal_on(sh) || !idle(sh, s_.server().host_time())) return false;
        }
    }
    return !s_.writing();
}

std::optional<audio::Instant> RunningWork::steady_until() {
    if (s_.lingering.load() || unreleased_ || s_.woke_output_ns.load() != 0) return std::nullopt;
    {
        std::lock_guard lock(s_.rate_switch.mutex);
        if (s_.rate_switch.value) return std::nullopt;
    }
    std::lock_guard engine_lock(s_.engine.mutex);
    const Engine* e = s_.engine.value.get();
    if (!e || !e->shared || e->shared->silent) return std::nullopt;
    Shared& sh = *e->shared;
    if (signal_unsettled(sh) || idle(sh, s_.server().host_time())) return std::nullopt;
    // A hand-off under way: held by the gate or a hush, or a chain asked that does not
    // play steadily yet (its crossfade parks a pair to collect when it ends).
    const std::optional<std::uint64_t> pending = sh.pending_handoff();
    if (pending) return std::nullopt;
    if (const std::uint64_t asked = sh.asked_id.load(); asked != 0 && !sh.chain_plays(asked)) return std::nullopt;
    if (sh.gate && sh.gate->heard.load() && !sh.gate->logged.load()) return std::nullopt;
    if (sh.gate && sh.gate->change_started_ns.load() != 0) return std::nullopt;  // its first sound is not told yet
    if (told_latency_ != std::pair{e->aggregate, sh.latency.load()}) return std::nullopt;
    {
        std::lock_guard lock(s_.status.mutex);
        if (s_.status.value.handoff != pending) return std::nullopt;
    }
    {
        std::lock_guard lock(sh.handoff_mutex);
        if (sh.handoff.retired_pair) return std::nullopt;
    }
    std::lock_guard lock(s_.health.mutex);
    return s_.health.value.next_look();
}

void RunningWork::tell_late_first_sound(const Engine& e) {
    if (!e.shared->gate) return;
    output_handoff::Gate& gate = *e.shared->gate;
    const std::uint64_t sounded = gate.sounded_ns.load();
    if (sounded == 0 || gate.change_started_ns.load() == 0) return;
    const std::uint64_t built = gate.change_started_ns.exchange(0);
    if (built == 0) return;
    const std::uint64_t changed = gate.started_ns();
    const auto took = sounded > changed ? sounded - changed : 0;
    if (took <= static_cast<std::uint64_t>(kLateFirstSound.count())) return;
    const auto ms = [](std::uint64_t ns) { return std::to_string(ns / 1'000'000u); };
    log::line("korvel audio: the first sound on " + e.uid + " came late, " + ms(took) +
              " ms after it became the default: its engine had started " + ms(built > changed ? built - changed : 0) +
              " ms after the change and sounded " + ms(sounded > built ? sounded - built : 0) + " ms after that");
}

std::uint64_t RunningWork::live_faults() {
    std::lock_guard lock(s_.engine.mutex);
    return s_.engine.value && s_.engine.value->shared ? s_.engine.value->shared->faults.load() : 0;
}

void RunningWork::teardown() {
    s_.watch(false, 0);
    s_.forget_apps();
    take_engine().reset();
}

}  // namespace korvel::engine
