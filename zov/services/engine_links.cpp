#include "zov/services/engine_links.h"

#include "zov/engine/status.h"
#include "zov/services/daemon_volume.h"

namespace zov {

PlanFacts plan_facts(EngineService& engine, const MeasurementService& measurement) {
    PlanFacts facts;
    // The current output as the engine itself reports it now (the "status" thread's
    // copy can lag behind a rebuild whose re-plan request arrives first): the one it
    // plays on, or else the default output it reads, as with an engine that only
    // listens for the spectrum or none at all.
    const korvel::engine::Status now = engine.status();
    facts.uid = event_output(now);
    facts.rate_hz = now.sample_rate;
    {
        auto slot = measurement.audition_slot.lock();
        if (*slot) facts.audition = (*slot)->band;
    }
    return facts;
}

EngineControl::Links engine_links(StoreService& store, EngineService& engine, const MeasurementService& measurement,
                                  VolumeService& volume, PoisonLock<level::Meter>& meter) {
    EngineControl::Links links;
    links.with_store = [&store, &engine, &measurement](const std::function<void(Store&, const PlanFacts&)>& f) {
        auto held = store.lock();
        f(*held, plan_facts(engine, measurement));
    };
    links.replans = &engine.replan_nudges;
    // A plan's findings wait for no write's flush (the write publishes them once it is done).
    links.publish = [&store](std::uint64_t ticket, std::function<void(Store&)> step) {
        store.with_live(ticket, std::move(step));
    };
    links.meter = &meter;
    // Every chain goes through the gain mover: it lowers a raised device first, hands
    // the chain with the extra cut it needs, then raises. The hand-off runs under engine
    // control's planning lock, so the ticket read right after it is this chain's.
    // The output's gain settings are read from the store the chain was planned from: a
    // write plans ahead only while it leaves them as the committed store has them.
    links.move_and_hand = [&store, &engine, &volume](const Store& planned, double headroom_db,
                                                     const std::function<bool(double)>& hand) {
        const korvel::engine::Status now = *engine.last_status.lock();
        const std::optional<GainOutput> out = volume.gain_output(planned, now);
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
    return links;
}

}  // namespace zov
