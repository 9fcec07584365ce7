#include "eq-macos/supervisor/system_eq.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <pthread.h>

#include <stdexcept>

#include "base/thread_name.h"
#include "eq-macos/supervisor/listeners.h"
#include "eq-macos/support/log.h"

namespace korvel::engine {

namespace {

const audio::Address default_output_address{audio::Selector::default_output};
const audio::Address process_list_address{audio::Selector::process_object_list};
const audio::Address restarted_address{audio::Selector::service_restarted};

// Linux keeps 15 bytes of a thread's name.
// The daemon's own short forms where a name is too long for the system's thread list.
void name_thread(const std::string& name) { korvel::name_this_thread(name); }

std::thread spawn(const char* failure, std::function<void()> body) {
    try {
        return std::thread(std::move(body));
    } catch (const std::system_error& e) {
        throw std::runtime_error(std::string(failure) + ": " + e.what());
    }
}

// Tells the leak checker that an object is kept on purpose until the process ends.
void kept_for_good([[maybe_unused]] const void* object) {
#if defined(__SANITIZE_ADDRESS__)
    __lsan_ignore_object(object);
#endif
}

}  // namespace

std::variant<std::shared_ptr<SystemEq>, Error> SystemEq::create(Config config) {
    audio::Server& server = *config.server;
    // 1. The message channel; its sender lives for the process, because a
    // notification queued before its listener went may still arrive.
    auto [tx, rx] = MsgChannel::make(server.clock());
    auto* sender = new MsgSender(tx);
    tx.reset();
    kept_for_good(sender);

    // 2. The system object's listeners.
    if (auto failed = listen(server, audio::system_object, audio::Selector::default_output, sender)) return *failed;
    if (auto failed = listen_apps(server, audio::system_object, audio::Selector::process_object_list, sender))
        return *failed;
    listen_with(server, audio::system_object, restarted_address, sender, &service_restarted);
    listen_unlinked(server, sender);

    // 3.-4. The shared state.
    auto supervised = std::make_shared<Supervised>(config.server, std::move(config.wanted), std::move(config.on_status),
                                                   std::move(config.on_apps));
    supervised->set_work(config.work(*supervised));
    {
        std::lock_guard lock(supervised->chain_output.mutex);
        supervised->chain_output.value = std::move(config.output);
    }
    {
        std::lock_guard lock(supervised->software.mutex);
        supervised->software.value = std::move(config.software);
    }
    supervised->gated = config.gated;
    supervised->sender = sender;

    std::shared_ptr<SystemEq> eq(new SystemEq);
    eq->supervised_ = supervised;
    eq->sender_ = sender;

    // 5. The supervisor thread.
    auto enlisted = server.clock().enlist();
    eq->threads_.push_back(spawn("spawn supervisor thread",
                                 [supervised, receiver = std::make_shared<MsgReceiver>(std::move(rx)),
                                  enlisted = std::make_shared<audio::Clock::Enlisted>(std::move(enlisted))]() mutable {
                                     enlisted->arrive();
                                     name_thread("korvel-supervisor");
                                     try {
                                         supervised->run(std::move(*receiver));
                                     } catch (const std::exception& e) {
                                         log::line(std::string("korvel audio: the supervisor ended: ") + e.what());
                                     }
                                     receiver.reset();
                                     enlisted->reset();
                                 }));

    // 6. The audio-watch thread and its stop channel.
    auto [wake_tx, wake_rx] = audio::Channel<bool>::make(server.clock());
    {
        std::lock_guard lock(supervised->watch_waker.mutex);
        supervised->watch_waker.value = std::move(wake_tx);
    }
    auto watch_enlisted = server.clock().enlist();
    eq->threads_.push_back(spawn(
        "spawn audio watcher thread",
        [supervised, wake = std::make_shared<audio::Channel<bool>::Receiver>(std::move(wake_rx)),
         enlisted = std::make_shared<audio::Clock::Enlisted>(std::move(watch_enlisted))] {
            enlisted->arrive();
            name_thread("korvel-audio-watch");
            try {
                // While nothing sounds and nothing is under way, the watch sleeps
                // until the supervisor's next pass; while the engine plays steadily,
                // until something it watches falls due; the handle's stop ends it.
                audio::Nanos wait = watch_interval;
                for (;;) {
                    auto [outcome, message] = wake->receive_until(supervised->clock().now() + wait);
                    if (outcome == audio::Channel<bool>::Outcome::disconnected) break;
                    supervised->look_at_audio();
                    supervised->refresh_stimulus();
                    wait = supervised->rest_watch();
                }
            } catch (const std::exception& e) {
                log::line(std::string("korvel audio: the audio watch ended: ") + e.what());
            }
            enlisted->reset();
        }));

    // 7. The first reconcile.
    sender->send(Msg::Changed);
    return eq;
}

SystemEq::~SystemEq() { stop(); }

void SystemEq::on_replan(std::function<void()> callback) {
    std::function<void()> old;
    {
        std::lock_guard lock(supervised_->replan.mutex);
        old = std::exchange(supervised_->replan.value, std::move(callback));
    }
}

Status SystemEq::status() {
    std::uint64_t faults = supervised_->work().live_faults();
    std::lock_guard lock(supervised_->status.mutex);
    Status s = supervised_->status.value;
    s.clipped = faults;
    return s;
}

std::vector<apps::App> SystemEq::apps() {
    std::lock_guard lock(supervised_->apps.mutex);
    return supervised_->apps.value;
}

void SystemEq::stop() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(threads_mutex_);
        threads.swap(threads_);
    }
    if (threads.empty()) return;
    supervised_->stopping = true;
    supervised_->clip_bell.ring();  // a clipping watch asleep on it lets the handle go
    sender_->send(Msg::Stop);
    {
        std::lock_guard lock(supervised_->watch_waker.mutex);
        supervised_->watch_waker.value.reset();
    }
    for (auto& t : threads) t.join();
    // Only now: until the supervisor has ended, a restart it follows adds the system
    // object's listeners again. What they send meanwhile comes after the stop, and
    // nothing takes it in.
    audio::Server& server = supervised_->server();
    server.remove_listener(audio::system_object, default_output_address, &property_changed, sender_);
    server.remove_listener(audio::system_object, process_list_address, &apps_changed, sender_);
    server.remove_listener(audio::system_object, restarted_address, &service_restarted, sender_);
    unlisten_unlinked(server, sender_);
    supervised_->work().teardown();
}

}  // namespace korvel::engine

namespace korvel::engine {

Handing SystemEq::set_preset_on(const std::string& uid, std::optional<Chain> c,
                               std::shared_ptr<eq::StageFactory> factory) {
    Supervised& s = *supervised_;
    std::unique_lock wanted_lock(s.wanted.mutex);
    std::unique_lock factory_lock(s.stage_factory.mutex);
    std::unique_lock revision_lock(s.factory_revision.mutex);
    std::unique_lock output_lock(s.chain_output.mutex);

    const std::optional<eq::Revision> revision = factory ? factory->revision() : std::nullopt;
    const std::shared_ptr<eq::StageFactory>& stored = s.stage_factory.value;
    const bool factory_changed = bool(factory) != bool(stored) ||
                                 (factory && (factory != stored || revision != s.factory_revision.value));
    ++s.chain_edits;

    Handing handing;
    {
        // The build runs under the engine lock: the engine cannot go or change its
        // rate between choosing the road and handing.
        std::lock_guard engine_lock(s.engine.mutex);
        Engine* e = s.engine.value.get();
        if (e && e->uid != uid) return {};
        if (e) {
            if (!e->shared) throw std::logic_error("set during start");
            // The chain last handed, asked again unchanged (a re-plan of a store that
            // did not change what plays), is not handed again: a new hand-off would
            // crossfade to the same sound and end a measurement's test signal.
            const Shared& sh = *e->shared;
            const std::uint64_t asked = sh.asked_id.load();
            const bool asked_wanted =
                s.wanted_id != 0 && (asked == s.wanted_id || (asked == sh.fresh_id && sh.fresh_copy_of == s.wanted_id));
            if (!factory_changed && c && s.wanted.value && asked_wanted && same_chain(*c, *s.wanted.value, s.wanted_bands))
                return {Handing::Outcome::handed, asked};
            handing = Engine::set_preset(*e->shared, e->neutral, c, factory, factory_changed);
            if (handing.outcome == Handing::Outcome::stale) return handing;
        }
    }
    const bool had_chain = s.wanted.value.has_value();
    const bool has_chain = c.has_value();
    s.wanted_id = handing.outcome == Handing::Outcome::handed ? handing.chain_id : 0;
    s.wanted_bands = c ? bands_revisions(*c) : std::vector<std::optional<eq::Revision>>{};
    s.wanted.value = std::move(c);
    s.stage_factory.value = std::move(factory);
    s.factory_revision.value = revision;
    s.chain_output.value = uid;
    if (handing.outcome == Handing::Outcome::handed && s.sender) s.sender->send(Msg::Chain);
    output_lock.unlock();
    revision_lock.unlock();
    factory_lock.unlock();
    wanted_lock.unlock();
    if (had_chain != has_chain && s.sender) s.sender->send(Msg::Reconcile);
    return handing;
}

bool SystemEq::chain_plays(std::uint64_t id) {
    Supervised& s = *supervised_;
    std::lock_guard lock(s.engine.mutex);
    return s.engine.value && s.engine.value->shared && s.engine.value->shared->chain_plays(id);
}

}  // namespace korvel::engine

namespace korvel::engine {

namespace {

// The running engine's record under the engine lock; none without an engine.
Shared* running(Guarded<std::unique_ptr<Engine>>& slot) {
    Engine* e = slot.value.get();
    if (!e) return nullptr;
    if (!e->shared) throw std::logic_error("set during start");
    return e->shared.get();
}

}  // namespace

health::Health SystemEq::health() {
    std::lock_guard lock(supervised_->health.mutex);
    return supervised_->health.value.health();
}

std::optional<Shared::Reading> SystemEq::take_level() {
    std::lock_guard lock(supervised_->engine.mutex);
    Shared* sh = running(supervised_->engine);
    if (!sh) return std::nullopt;
    return sh->take_level();
}

std::optional<float> SystemEq::take_limiter_gain() {
    std::lock_guard lock(supervised_->engine.mutex);
    Shared* sh = running(supervised_->engine);
    if (!sh) return std::nullopt;
    return sh->take_limiter_gain();
}

SystemEq::OutputLook SystemEq::take_output_look(bool level) {
    OutputLook look;
    {
        std::lock_guard lock(supervised_->engine.mutex);
        if (Shared* sh = running(supervised_->engine)) {
            if (level) {
                look.level = sh->take_level();
                look.limiter_gain = sh->take_limiter_gain();
            }
            look.clipped = sh->faults.load();
        }
    }
    std::lock_guard lock(supervised_->status.mutex);
    look.running = supervised_->status.value.running;
    return look;
}

SystemEq::ClipWake SystemEq::wait_for_clips(std::uint64_t seen) {
    Supervised& s = *supervised_;
    // Armed before the count is looked at again: a rise after that look rings, and the
    // wait on the value read at arming returns at once when it rang meanwhile.
    const std::uint32_t rung = s.clip_bell.arm();
    std::uint64_t now = 0;
    {
        std::lock_guard lock(s.engine.mutex);
        if (Shared* sh = running(s.engine)) now = sh->faults.load();
    }
    if (s.stopping.load() || now != seen) {
        s.clip_bell.disarm();
        return s.stopping.load() ? ClipWake::stopped : ClipWake::changed;
    }
    s.clip_bell.wait(rung);
    return s.stopping.load() ? ClipWake::stopped : ClipWake::rang;
}

std::optional<double> SystemEq::latest_output(float* out, std::size_t n) {
    std::lock_guard lock(supervised_->engine.mutex);
    Shared* sh = running(supervised_->engine);
    if (!sh) return std::nullopt;
    sh->latest_output(out, n);
    return sh->rate;
}

void SystemEq::set_analysis(bool on) {
    Supervised& s = *supervised_;
    if (s.analysis.exchange(on) == on) return;
    {
        // What was asked last, not `on`: two calls may cross on the way to the lock.
        std::lock_guard lock(s.engine.mutex);
        if (Shared* sh = running(s.engine)) sh->analysing.store(s.analysis.load());
    }
    bool none_wanted;
    {
        std::lock_guard lock(s.wanted.mutex);
        none_wanted = !s.wanted.value.has_value();
    }
    if (none_wanted && s.sender) s.sender->send(Msg::Changed);
}

void SystemEq::set_software_volume(SoftwareVolume software) {
    Supervised& s = *supervised_;
    ++s.volume_moves;
    bool chain_wanted;
    {
        std::lock_guard lock(s.wanted.mutex);
        chain_wanted = s.wanted.value.has_value();
    }
    {
        std::lock_guard lock(s.software.mutex);
        std::swap(s.software.value, software);
    }
    software = {};  // the old levels are freed here, outside the lock
    s.regain();
    if (s.sender) s.sender->send(chain_wanted ? Msg::Apps : Msg::Reconcile);
}

bool SystemEq::hush_ahead(audio::Nanos duration) {
    Supervised& s = *supervised_;
    {
        std::lock_guard engine_lock(s.engine.mutex);
        Shared* sh = running(s.engine);
        if (!sh || sh->silent) return false;
        {
            std::lock_guard lock(s.hush_until.mutex);
            s.hush_until.value = s.clock().now() + duration;
        }
        Engine::set_gain_quickly(*sh, 0.0);
    }
    // The supervisor puts the new deadline into its wait.
    if (s.sender) s.sender->send(Msg::Hush);
    return true;
}

void SystemEq::unhush_ahead() {
    Supervised& s = *supervised_;
    std::optional<audio::Instant> was;
    {
        std::lock_guard lock(s.hush_until.mutex);
        was = std::exchange(s.hush_until.value, std::nullopt);
    }
    if (!was) return;
    {
        std::lock_guard lock(s.rate_switch.mutex);
        if (s.rate_switch.value) return;  // the switch decides when the sound comes back
    }
    std::lock_guard engine_lock(s.engine.mutex);
    Engine* e = s.engine.value.get();
    if (!e) return;
    double gain;
    {
        std::lock_guard lock(s.software.mutex);
        gain = s.software.value.gain(e->uid, e->settable);
    }
    Engine::set_gain_quickly(*running(s.engine), gain);
}

bool SystemEq::steady() {
    Supervised& s = *supervised_;
    std::lock_guard engine_lock(s.engine.mutex);
    Engine* e = s.engine.value.get();
    if (e && !e->shared) throw std::logic_error("set during start");
    const bool playing = e && !e->shared->silent;
    double gain = 0;
    if (playing) {
        std::lock_guard lock(s.software.mutex);
        gain = s.software.value.gain(e->uid, e->settable);
    }
    std::lock_guard switch_lock(s.rate_switch.mutex);
    if (!s.rate_switch.value) return true;
    switching::Switch& sw = *s.rate_switch.value;
    const audio::Instant now = s.clock().now();
    if (playing) sw.observe(*switch_snapshot(*e), now);
    if (sw.phase.kind == switching::Phase::Kind::Watching && !sw.steady_by(now)) return false;
    if (sw.fade_in(now) && playing) Engine::set_gain_quickly(*e->shared, gain);
    if (sw.phase.kind == switching::Phase::Kind::Done) s.rate_switch.value.reset();
    return true;
}

bool SystemEq::release_output_handoff(const std::string& uid, std::optional<std::uint64_t> token) {
    Supervised& s = *supervised_;
    bool released = false;
    {
        std::lock_guard lock(s.engine.mutex);
        Engine* e = s.engine.value.get();
        if (!e || e->uid != uid) return false;
        released = engine::release_output_handoff(*running(s.engine), token);
    }
    if (released && s.sender) s.sender->send(Msg::Reconcile);
    return released;
}

std::optional<Volume> SystemEq::volume_on(const std::string& uid) { return volume_of(supervised_->server(), uid); }

VolumeReading SystemEq::reading_on(const std::string& uid) {
    Supervised& s = *supervised_;
    // The status lock is held through the reading, so that readings kept in the
    // status are kept in the order they were taken.
    std::lock_guard lock(s.status.mutex);
    VolumeReading r = engine::reading_on(s.server(), uid);
    read_back(s.status.value, uid, r);
    return r;
}

std::optional<Error> SystemEq::set_volume_on(const std::string& uid, std::optional<double> db,
                                             std::optional<bool> mute) {
    return write_volume_on(supervised_->server(), uid, db, mute);
}

std::optional<Error> SystemEq::raise_volume_on(const std::string& uid, std::uint64_t chain, double db) {
    Supervised& s = *supervised_;
    // The engine lock is held through the write: the engine cannot go or take
    // another chain between the check and the raise.
    std::lock_guard lock(s.engine.mutex);
    const Engine* e = s.engine.value.get();
    if (e && e->uid == uid && running(s.engine)->chain_plays(chain))
        return write_volume_on(s.server(), uid, db, std::nullopt);
    return Error{"raise the output's volume under the chain acknowledged for it", 0};
}

}  // namespace korvel::engine
