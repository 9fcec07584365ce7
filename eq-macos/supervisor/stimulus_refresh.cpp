#include "eq-macos/supervisor/stimulus_refresh.h"

#include "eq-macos/engine/chain_handoff.h"

namespace korvel::engine {

namespace {

// The running engine's record when a signal asks for a fresh chain and nothing else
// moves: the engine runs a chain, is not stopping, no hand-off is pending and the
// IO procedure plays the chain last handed to it. Engine lock held.
Shared* wanting_fresh(Supervised& s) {
    Engine* e = s.engine.value.get();
    if (!e || !e->shared || s.stopping.load()) return nullptr;
    Shared& sh = *e->shared;
    if (sh.silent || !sh.open.load() || !sh.stimulus.wants_fresh.load() || sh.pending_handoff()) return nullptr;
    if (sh.asked_id.load() != sh.playing_id.load()) return nullptr;
    return &sh;
}

}  // namespace

void refresh_stimulus(Supervised& s) {
    const Shared* noted = nullptr;
    double rate_hz = 0, gain = 1;
    std::uint64_t playing = 0;
    bool neutral = false;
    {
        std::lock_guard lock(s.engine.mutex);
        Shared* sh = wanting_fresh(s);
        if (!sh) return;
        noted = sh;
        rate_hz = sh->rate;
        gain = sh->software_gain.load();
        playing = sh->playing_id.load();
        neutral = s.engine.value->neutral;
    }
    // The chain now wanted, copied under its own locks (taken before the engine lock,
    // as the handle takes them).
    std::optional<Chain> chain;
    std::shared_ptr<eq::StageFactory> factory;
    {
        std::lock_guard wanted_lock(s.wanted.mutex);
        std::lock_guard factory_lock(s.stage_factory.mutex);
        if (!neutral) chain = s.wanted.value;
        factory = s.stage_factory.value;
    }
    if (chain && !chain->second.planned_now()) {
        // A plugin stage changed its revision: the daemon plans the chain again.
        s.ask_replan();
        return;
    }
    output_handoff::Pair pair = fresh_chain(chain, neutral ? nullptr : factory, rate_hz, gain);
    if (pair.equalizer->stale()) return;
    std::optional<output_handoff::Pair> unused;
    {
        std::lock_guard lock(s.engine.mutex);
        Shared* sh = wanting_fresh(s);
        if (sh != noted || !sh || sh->rate != rate_hz || sh->playing_id.load() != playing) {
            unused.emplace(std::move(pair));
        } else {
            std::lock_guard handoff_lock(sh->handoff_mutex);
            Handoff& h = sh->handoff;
            if (h.fresh || h.retired_pair) {
                unused.emplace(std::move(pair));
            } else {
                const std::uint64_t id = next_chain_id();
                h.fresh.emplace(Handoff::Fresh{std::move(pair), id});
                sh->asked_id.store(id);
                sh->fresh_copy_of = playing == sh->fresh_id ? sh->fresh_copy_of : playing;
                sh->fresh_id = id;
            }
        }
    }
    // A chain that could not be staged is dropped here, outside the locks; the next
    // pass tries again.
}

}  // namespace korvel::engine
