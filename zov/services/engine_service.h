#pragma once
// The engine facade: the audio engine's handle, the chain planner that feeds it, and
// what the daemon keeps of the engine's reports (the last status, the current output,
// the ticket of the chain last handed). Every question the rest of the daemon asks of
// the engine goes through here; none runs on the audio thread.
//
// Lock order: the store lock before the engine handle's lock; the handle's lock is held
// only to call the engine and copy its answer, never while sleeping.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/json.h"
#include "eq-macos/supervisor/status.h"
#include "zov/engine/control.h"
#include "zov/engine/status.h"
#include "zov/services/store_service.h"
#include "zov/support/channel.h"
#include "zov/support/poison_lock.h"
#include "zov/volume/gain_output.h"

namespace korvel::engine {
class SystemEq;
}

namespace zov {

class EngineService {
public:
    using Handle = std::shared_ptr<korvel::engine::SystemEq>;

    explicit EngineService(StoreService& store) : store_(store) {}
    EngineService(const EngineService&) = delete;
    EngineService& operator=(const EngineService&) = delete;

    // The audio engine; null while the daemon runs with --no-audio. Held only to call
    // the engine and copy its answer, never while sleeping.
    PoisonLock<Handle>::Guard lock() { return handle_.lock(); }
    // The same on the way out, even after a holder panicked.
    PoisonLock<Handle>::Guard lock_even_poisoned() { return handle_.lock_even_poisoned(); }

    // Plans the chain and hands it to the engine, and is the one road to the engine for
    // the device volume and the per-app levels. Made once at start-up, before
    // publication; never replaced. None in tests that do without it.
    std::unique_ptr<EngineControl> control;
    // Plans the stage chain for the store as it now stands and hands it to the engine.
    // Set once at start-up with `control`, before publication; none while the daemon
    // runs without it. Called without the store lock.
    std::function<void()> plan_and_hand;
    // `plan_and_hand`, when there is one.
    void replan() {
        if (plan_and_hand) plan_and_hand();
    }
    // What a plan reads beside the store: the output and rate the engine reports now
    // and the audition being heard. Read under the store lock; set once at start-up,
    // before publication (without it a plan has none of them).
    std::function<PlanFacts()> plan_facts;
    // Plans for the store `held`, which the caller holds locked (or a copy taken under
    // a reader's guard, see `StoreService::plan_beside`), with the facts read now:
    // `release` gives the lock up once the plan took what it needs of it. Without
    // engine control and its facts, releases and runs `plan_and_hand`. Whether the plan
    // went through (see `EngineControl::plan_and_hand`).
    bool replan_held(Store& held, const std::function<void()>& release, std::uint32_t attempt = 0,
                     bool may_defer = true);
    // The hand-off ticket of the chain last handed to the engine (0: none). Written by
    // the hand-off step, which runs under engine control's planning lock.
    std::atomic<std::uint64_t> chain_id{0};
    // Wakes the "replan" thread; the engine's re-plan callback sends on it too.
    Channel<Nudge> replan_nudges;

    // Reports of the engine's status callback, taken in by the "status" thread.
    Channel<korvel::engine::Status> status_reports;
    // The same reports, those that hold an output hand-off only, taken in by the
    // "handoffs" thread: it releases them at once, where the "status" thread gets to
    // them only after following the statuses before (a store write flushing to disk,
    // the plugins told), and the new output would stay silent meanwhile.
    Channel<korvel::engine::Status> handoff_reports;
    // The last engine status the "status" thread took in (the engine's own status may
    // be newer: `status()` reads that one).
    PoisonLock<korvel::engine::Status> last_status;
    // Records whether the engine runs, as the "status" thread took it in, and wakes
    // `wait_sounding`.
    void set_running(bool running);
    // Whether sound flows through the running engine: an application plays, a tone
    // sounds, or a test signal was started or renewed less than a second ago. With
    // nothing of these the graph may rest, and the watches that look at the engine's
    // output have nothing to look at.
    bool sounding();
    // Blocks until `sounding`: for good without an engine. For the watches of the
    // engine's output, which have nothing to look at meanwhile. Any thread but the
    // audio thread.
    void wait_sounding();
    // Whether sound may come to the engine's output, whether the engine plays or only
    // listens for the spectrum: an application plays, a tone sounds or a test signal
    // was started or renewed less than a second ago (`sounding` asks besides that the
    // engine runs). Without it the output of a running engine is silence.
    bool may_sound();
    // Called each time sound may have started (an application began to play, a tone or
    // test signal was started or renewed), on the thread that learnt it and with no
    // lock of this service held: for a watch that rests without looking while nothing
    // may sound. Set once at start-up, before publication; none while nobody rests.
    std::function<void()> sound_may_start;
    // Records whether some application plays through the engine, as its app list says.
    void set_apps_playing(bool playing);
    // A tone or test signal started or was renewed: `sounding` for the next second, and
    // the watches wake.
    void signal_sounds();
    // Makes the storing of engine statuses one at a time; taken before `last_status`.
    PoisonLock<NoValue> status_change_lock;
    // The UID of the current output device, written when the engine reports another one.
    PoisonLock<std::optional<std::string>> current_output;
    // Raised by the "status" thread each time the engine reports another output.
    std::atomic<std::uint64_t> outputs_followed{0};
    // The last engine status the "status" thread finished following: the plugins told of
    // its output, what they asked for saved and the chain planned and handed for it.
    PoisonLock<korvel::engine::Status> followed;
    // Whether the engine runs and plays on `device` now and the daemon has finished
    // following that (its output, rate, running and what the plugins are told of it are
    // those of `followed`). Before then the chain is about to be handed again, and a
    // Sweep Tune tone silenced, which would end a test signal started meanwhile. True
    // without an engine. Takes the engine handle's lock.
    bool settled_on(const std::string& device);
    // The output of a hardware-level request under way; a raise for another output is
    // refused while it is set.
    PoisonLock<std::optional<std::string>> gain_requested;

    // The engine's status now; fixed idle values without an engine.
    korvel::engine::Status status();
    // The current output's sample rate, or 48000 Hz when the engine reports none.
    double sample_rate();
    // The default output's nominal rate as the device reports it now, whatever kind
    // of engine runs; none without an engine handle or when it can't be read.
    std::optional<double> output_rate();
    // What the engine's health watch reports now; none without an engine.
    std::optional<EngineHealth> health();
    // The output whose volume and rate the daemon follows, as the last status names it.
    std::optional<std::string> volume_device();
    // The output the engine plays on now (else its volume device), from its own status:
    // the output a rate ask is for. Unlike `current_output` and `last_status` it does not
    // wait for the "status" thread to follow the engine, which lags under load, and
    // unlike `volume_device` it does not wait for the device's volume to be read. Without
    // an engine (or one that names no output yet), `current_output`. Takes the engine
    // handle's lock, then `current_output`'s.
    std::optional<std::string> playing_output();
    // Whether the engine plays the chain with that hand-off ticket, looking again every
    // 2 ms until `wait` (under a second) has passed. Ticket 0 is never played.
    bool chain_plays(std::uint64_t ticket, std::chrono::nanoseconds wait = {});
    // Whether a held gain raise for `output` may still go ahead, given what the cut
    // step answered (the output and the ticket of the protective chain it handed); the
    // refusal is "gain moving: raise refused: " and the reason. Checks one lock at a time.
    std::optional<std::string> raise_holds(const std::string& output, const RaiseAck& ack);
    // The dynamic-bass boost region of the computer's (or a phone's) plan, or null. Takes the
    // store lock, which keeps the planner from writing either plan meanwhile.
    korvel::json::Value boost_region(bool phone);
    // The stimulus clock in ns: the engine's while one exists (its leases and capture
    // deadlines count on it), else the raw monotonic clock.
    std::uint64_t stimulus_now();
    // A Sweep Tune tone of that generation on `uid`: renewed for `lease` at a level and
    // frequency, or steered without touching its lease. False without an engine or
    // when not `allowed`.
    bool renew_tone(const std::string& uid, bool allowed, std::uint64_t generation, std::chrono::nanoseconds lease,
                    double level_db, double frequency_hz);
    bool steer_tone(const std::string& uid, bool allowed, std::uint64_t generation, double level_db,
                    double frequency_hz);
    // A look of the output's watches: whether the engine runs, its clip counter, and
    // with `level` the output's peak (and whether it clipped) and the limiter's gain
    // since the last such look; not running, no clips and none of either without an
    // engine (or without `level`).
    struct OutputLook {
        bool running = false;
        std::uint64_t clipped = 0;
        std::optional<std::pair<float, bool>> reading;
        std::optional<float> limiter_gain;
    };
    OutputLook look_at_output(bool level = true);
    // The clipping watch's sleep while nothing clips (`SystemEq::wait_for_clips`), with
    // the handle copied out of its lock: true when the engine's clip counter rose since
    // it stood at `seen` (a rebuilt engine counts from zero, so it may now stand at or
    // below it), false at once when it no longer is `seen`. Blocks for good without an
    // engine or once it stopped: nothing will clip any more.
    bool wait_for_clips(std::uint64_t seen);

    // --- the test signal and the Sweep Tune tones ---
    // Raised by one every time a measurement sound or a Sweep Tune tone is stopped.
    std::atomic<std::uint64_t> stop_epoch{0};
    // A Sweep Tune or sound-check tone is sounding.
    std::atomic<bool> tone_sounding{false};
    // With an engine: raises `stop_epoch` and tells the engine to stop its test signal.
    // Takes the engine handle's lock.
    void stop_test_signal();
    // Raises `stop_epoch`, marks no tone sounding and, with an engine, stops its test
    // signal; the handle's lock is released before the engine is told.
    void silence_tone();

private:
    PoisonLock<Handle> handle_;
    std::mutex running_lock_;
    std::condition_variable running_changed_;
    bool running_ = false;       // guarded by running_lock_
    bool apps_playing_ = false;  // guarded by running_lock_
    std::chrono::steady_clock::time_point signal_until_{};  // guarded by running_lock_
    bool sounding_locked() const;
    // Blocks the calling thread for good, without waking (the engine's watches once there
    // is no engine to watch).
    [[noreturn]] void rest_for_good();
    std::mutex rest_lock_;
    std::condition_variable never_told_;  // nothing notifies it
    bool may_sound_locked() const;
    StoreService& store_;
};

}  // namespace zov
