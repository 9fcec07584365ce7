#include "eq-macos/supervisor/running_work.h"

#include "eq-macos/support/log.h"
#include "eq-macos/volume/device_volume.h"

namespace korvel::engine {

namespace {

audio::Status ignore_change(audio::ObjectId, std::uint32_t, const audio::Address*, void*) { return audio::status::ok; }

}  // namespace

OutputObservation RunningWork::observe(audio::ObjectId device) {
    OutputObservation o;
    audio::Value uid;
    if (s_.server().get(device, {audio::Selector::device_uid}, uid) == audio::status::ok)
        if (auto* text = std::get_if<std::string>(&uid)) o.uid = *text;
    volume::Hal hal(s_.server());
    o.reading = volume::reading(hal, device);
    o.transport = static_cast<std::uint8_t>(transport(s_.server(), device));
    return o;
}

void RunningWork::reconcile(const SettledOutput& output) {
    Status previous;
    {
        std::lock_guard lock(s_.status.mutex);
        previous = s_.status.value;
    }
    const VolumeInEffect effect = volume_in_effect(output.observation, previous);
    const std::optional<std::string> uid = output.observation ? output.observation->uid : std::nullopt;
    {
        // An output that sets its own volume keeps the software level out of the way
        // unless it is forced.
        std::lock_guard lock(s_.software.mutex);
        s_.gain = uid ? s_.software.value.gain(*uid, effect.settable) : 1.0;
    }
    if (!(previous.volume == effect.volume)) ++s_.volume_moves;
    const auto* device = std::get_if<audio::ObjectId>(&output.device);
    // A volume the user moves on this output wakes the supervisor.
    for (const volume::Failure& f : s_.watch(device != nullptr, device ? *device : 0)) {
        const auto kind = static_cast<TransportKind>(output.observation ? output.observation->transport : 5);
        if (log::due("watch")) log::line(failed_line("listening to", kind, f));
    }
    if (!device) {
        output_and_volume_lines(output.observation, previous, effect);
        publish_status(std::get<Error>(output.device).text(), output.observation, effect);
        return;
    }
    bool built = false;
    {
        // The chain locks first, as the handle takes them, so that the build sees a
        // chain and its factory together.
        std::lock_guard wanted_lock(s_.wanted.mutex);
        std::lock_guard factory_lock(s_.stage_factory.mutex);
        built = rebuild(*device);
    }
    {
        std::lock_guard lock(s_.engine.mutex);
        if (Engine* e = s_.engine.value.get(); e && uid && e->uid == *uid) e->settable = effect.settable;
    }
    s_.regain();
    output_and_volume_lines(output.observation, previous, effect);
    publish_status(std::nullopt, output.observation, effect);
    // The new engine plays the wanted chain; the daemon plans again to learn its id.
    if (built) s_.ask_replan();
}

void RunningWork::publish_status(const std::optional<std::string>& error,
                                 const std::optional<OutputObservation>& observed, const VolumeInEffect& effect) {
    Status next;
    {
        std::lock_guard lock(s_.engine.mutex);
        if (const Engine* e = s_.engine.value.get(); e && e->shared) {
            next.running = e->started;
            next.output_device = e->uid;
            next.output_name = e->name;
            next.sample_rate = e->shared->rate;
        }
    }
    next.error = error;
    if (observed) {
        next.reading_uid = observed->uid;
        next.reading_seq = observed->reading.seq;
        next.transport = observed->transport;
    }
    next.volume = effect.volume;
    next.volume_read = effect.volume_read;
    {
        std::lock_guard lock(s_.status.mutex);
        if (s_.status.value == next) return;
        s_.status.value = next;
    }
    s_.publish(next);
}

bool RunningWork::rebuild(audio::ObjectId device) {
    std::unique_ptr<Engine> old;
    {
        // A silent engine cannot take a chain and a playing one cannot fall silent:
        // a change of either kind needs a new engine.
        std::lock_guard lock(s_.engine.mutex);
        const Engine* e = s_.engine.value.get();
        if (e && e->output == device && e->shared && e->shared->silent == !s_.wanted.value) return false;
        old = std::move(s_.engine.value);
    }
    old.reset();  // fades out and tears down outside the engine lock

    StartRequest r;
    r.output = device;
    r.chain = s_.wanted.value;
    r.limiter = s_.stage_factory.value;
    r.limiter_now = true;
    r.software_gain = s_.gain.load();
    r.listeners = Listeners{&ignore_change, nullptr, nullptr};
    auto made = Engine::start(s_.server(), std::move(r));
    if (auto* e = std::get_if<Error>(&made)) {
        log::line("korvel audio: " + e->text());
        return false;
    }
    ++s_.engine_starts;
    std::lock_guard lock(s_.engine.mutex);
    s_.engine.value = std::move(std::get<std::unique_ptr<Engine>>(made));
    s_.engine.value->neutral = !s_.wanted.value;
    return true;
}

void RunningWork::follow_switch(audio::Instant now) {
    {
        std::lock_guard lock(s_.hush_until.mutex);
        if (!s_.hush_until.value || now < *s_.hush_until.value) return;
    }
    s_.regain();
}

bool RunningWork::handoff_pending() {
    std::lock_guard lock(s_.engine.mutex);
    const Engine* e = s_.engine.value.get();
    if (!e || !e->shared) return false;
    const std::uint64_t asked = e->shared->asked_id.load();
    return asked != 0 && !e->shared->chain_plays(asked);
}

void RunningWork::look_at_audio() {
    std::lock_guard lock(s_.engine.mutex);
    if (s_.engine.value && s_.engine.value->shared) collect(*s_.engine.value->shared);
}

std::uint64_t RunningWork::live_faults() {
    std::lock_guard lock(s_.engine.mutex);
    return s_.engine.value && s_.engine.value->shared ? s_.engine.value->shared->faults.load() : 0;
}

void RunningWork::teardown() {
    s_.watch(false, 0);
    std::unique_ptr<Engine> old;
    {
        std::lock_guard lock(s_.engine.mutex);
        old = std::move(s_.engine.value);
    }
}

}  // namespace korvel::engine
