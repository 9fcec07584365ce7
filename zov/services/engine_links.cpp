#include "zov/services/engine_hooks.h"

#include "zov/engine/status.h"
#include "zov/services/daemon_volume.h"

namespace zov {

EngineControl::Hooks engine_hooks(StoreService& store, EngineService& engine, MeasurementService& measurement,
                                  VolumeService& volume) {
    EngineControl::Hooks hooks;
    hooks.with_store = [&store](const std::function<void(Store&)>& f) {
        auto held = store.lock();
        f(*held);
    };
    // The current output as the engine itself reports it now (the "status" thread's
    // copy can lag behind a rebuild whose re-plan request arrives first): the one it
    // plays on, or else the default output it reads, as with an engine that only
    // listens for the spectrum or none at all.
    hooks.output_uid = [&engine] { return event_output(engine.status()); };
    hooks.status_rate_hz = [&engine] { return engine.status().sample_rate; };
    hooks.request_replan = [&engine] { engine.replan_nudges.send(Nudge{}); };
    // The audition in progress plays alone; taken under the store lock.
    hooks.audition = [&measurement]() -> std::optional<Audition> {
        auto slot = measurement.audition_slot.lock();
        if (!*slot) return std::nullopt;
        return (*slot)->band;
    };
    hooks.hand_bass_boost = [&engine](const PluginHandle& limiter, double boost_db) {
        engine.hand_bass_boost(limiter, boost_db);
    };
    // Every chain goes through the gain mover: it lowers a raised device first, hands
    // the chain with the extra cut it needs, then raises. The hand-off runs under engine
    // control's planning lock, so the ticket read right after it is this chain's.
    hooks.move_and_hand = [&store, &engine, &volume](double headroom_db, const std::function<bool(double)>& hand) {
        const korvel::engine::Status now = *engine.last_status.lock();
        std::optional<GainOutput> out;
        {
            auto held = store.lock();
            out = volume.gain_output(*held, now);
        }
        DaemonVolume hw(volume, store, engine);
        auto mover = volume.mover.lock();
        return mover->change(hw, out,
                             [&](double cut_db) {
                                 const bool handed = hand(cut_db);
                                 if (handed) engine.chain_id.store(engine.control->handed_mark());
                                 return handed;
                             },
                             headroom_db);
    };
    return hooks;
}

}  // namespace zov
