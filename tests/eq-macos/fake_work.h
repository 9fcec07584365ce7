/*
 * Answers the supervisor's calls from settable knobs and logs most of them with the server clock's
 * time, so a test can check what was asked and when. A test swaps the knobs through set and reads
 * copies through get_log, both under one mutex shared with the overrides. apply goes further: it
 * writes the supervisor's own status and publishes it.
 */
#pragma once
// A stand-in for the engine's work that records when the supervisor asked for what,
// and whose answers a test sets.

#include <mutex>
#include <vector>

#include "eq-macos/supervisor/engine_work.h"
#include "eq-macos/supervisor/supervised.h"

namespace korvel::engine::testing {

struct FakeWork final : EngineWork {
    struct Knobs {
        bool fail = false;             // the reconcile reports an error
        bool apps_need_reconcile = false;
        bool handoff_pending = false;
        bool silenced_for_change = false;
        bool at_rest = false;          // the audio watch may sleep after a look
        // The engine plays steadily: the watch may sleep this long after a look.
        std::optional<audio::Nanos> steady_for;
        std::uint64_t faults = 0;
        Volume volume{-20, -64, 0, false, true, true};
    };
    struct Log {
        std::vector<audio::Instant> reconciles, observes, apps_passes, follows, refreshes, looks;
        int restarts_forgotten = 0;
        int teardowns = 0;
        // Grows together with reconciles in apply, so the same index in both belongs to the same
        // call.
        std::vector<Observation> outputs;
    };

    explicit FakeWork(Supervised& s) : sup(s) {}

    // Held by reference, so the Supervised must outlive this object.
    Supervised& sup;
    mutable std::mutex mutex;
    Knobs knobs;  // guarded by mutex
    Log log;      // guarded by mutex

    Knobs get_knobs() const {
        std::lock_guard lock(mutex);
        return knobs;
    }
    // Replaces every knob at once: to change one, start from get_knobs, or the others go back to
    // their defaults.
    void set(const Knobs& k) {
        std::lock_guard lock(mutex);
        knobs = k;
    }
    Log get_log() const {
        std::lock_guard lock(mutex);
        return log;
    }
    audio::Instant now() { return sup.clock().now(); }

    OutputObservation observe(audio::ObjectId device) override {
        audio::Value uid;
        sup.server().get(device, {audio::Selector::device_uid}, uid);
        OutputObservation o;
        if (auto* text = std::get_if<std::string>(&uid)) o.uid = *text;
        // get_knobs takes the mutex, which isn't recursive, so it has to run before the lock
        // below.
        o.reading.outcome = get_knobs().volume;
        std::lock_guard lock(mutex);
        log.observes.push_back(now());
        return o;
    }
    void forget_after_restart() override {
        std::lock_guard lock(mutex);
        log.restarts_forgotten++;
    }
    void apply(const Observation& output) override {
        Knobs k = get_knobs();
        Status s;
        {
            std::lock_guard lock(sup.status.mutex);
            if (k.fail) sup.status.value.error = "create aggregate device failed: a value was of the wrong size or out of range (-50)";
            else sup.status.value.error.reset();
            // Without a reading, the status keeps its earlier uid and volume. With one, the volume
            // comes from the knobs as they are now, not from the observation.
            if (output.reading) {
                sup.status.value.reading_uid = output.uid;
                sup.status.value.volume = k.volume;
                sup.status.value.volume_read = VolumeRead::fresh;
            }
            // Copied under the status lock, so that publish runs after it is released.
            s = sup.status.value;
        }
        sup.publish(s);
        std::lock_guard lock(mutex);
        // Logged last: once a test sees this entry, the status it goes with has been published.
        log.reconciles.push_back(now());
        log.outputs.push_back(output);
    }
    bool apps_pass() override {
        std::lock_guard lock(mutex);
        log.apps_passes.push_back(now());
        // Reads the knob directly, since get_knobs would lock the held mutex again.
        return knobs.apps_need_reconcile;
    }
    void follow_switch(audio::Instant) override {
        std::lock_guard lock(mutex);
        log.follows.push_back(now());
    }
    void refresh_chain() override {
        std::lock_guard lock(mutex);
        log.refreshes.push_back(now());
    }
    std::optional<audio::Nanos> switch_wait(audio::Instant) override { return std::nullopt; }
    bool handoff_pending() override { return get_knobs().handoff_pending; }
    bool silenced_for_change() override { return get_knobs().silenced_for_change; }
    void look_at_audio() override {
        std::lock_guard lock(mutex);
        log.looks.push_back(now());
    }
    void refresh_stimulus() override {}
    bool at_rest() override { return get_knobs().at_rest; }
    // The deadline is counted afresh from each call: with steady_for at 2 s, asking at 5 s gives 7
    // s, and asking at 6 s gives 8 s.
    std::optional<audio::Instant> steady_until() override {
        const std::optional<audio::Nanos> steady = get_knobs().steady_for;
        if (!steady) return std::nullopt;
        return now() + *steady;
    }
    std::uint64_t live_faults() override { return get_knobs().faults; }
    void teardown() override {
        std::lock_guard lock(mutex);
        log.teardowns++;
    }
};

}  // namespace korvel::engine::testing
