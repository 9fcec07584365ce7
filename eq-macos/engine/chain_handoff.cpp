/*
 * Moves a chain from the control thread to a running engine, either in place, as an equaliser
 * parked in `handoff.next`, or as a whole equaliser and renderer pair that warms as a candidate.
 * `set_preset` reads the played state under the hand-off lock, gets a road from `choose_road`,
 * builds without the lock and then calls `hand_off` or `hand_output`. Both refuse a stale
 * equaliser, draw a new id and publish it in `asked_id`, which `output_busy` compares with
 * `playing_id`. The state can change between the read and the hand-off, so an edit may come back
 * and is then rebuilt whole.
 */
#include "eq-macos/engine/chain_handoff.h"

#include "eq-macos/engine/engine.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "eq-macos/engine/road.h"

namespace korvel::engine {

Prepared chain(const Chain& c, bool with_limiter, const std::shared_ptr<eq::StageFactory>& factory,
               const std::optional<eq::Graph>& graph, double rate_hz) {
    Prepared p;
    // A graph with a count of 0 is treated as none, so the equaliser is prepared whole instead of
    // against an empty graph.
    const bool against = graph && graph->count > 0;
    p.equalizer = eq::Equalizer::prepare(c.first, c.second, 2, against ? graph : std::nullopt, rate_hz);
    if (with_limiter) {
        p.has_limiter_change = true;
        if (factory) p.limiter_change = factory->build(2, rate_hz);
    }
    return p;
}

namespace {

// A renderer for `p`'s equaliser, carrying the limiter `p` changes to.
output_handoff::Pair paired(Prepared p, double rate_hz, double gain) {
    output_handoff::Pair pair;
    pair.equalizer = std::move(p.equalizer);
    pair.renderer = std::make_unique<eq::Output>(gain, rate_hz);
    // The renderer is new, so it gets just what `limiter_change` holds: null leaves it without a
    // limiter, and `has_limiter_change` is not looked at.
    pair.renderer->set_limiter(std::move(p.limiter_change));
    return pair;
}

}  // namespace

output_handoff::Pair fresh_chain(const std::optional<Chain>& c, const std::shared_ptr<eq::StageFactory>& factory,
                                 double rate_hz, double gain) {
    Prepared p = c ? chain(*c, true, factory, std::nullopt, rate_hz) : Prepared{};
    if (!c) {
        p.equalizer = eq::Equalizer::create(eq::Preset{}, eq::Options{}, 2, rate_hz);
        p.has_limiter_change = true;
    }
    return paired(std::move(p), rate_hz, gain);
}

bool cold_in_place(const Shared& shared, const eq::Equalizer& equalizer) noexcept {
    return shared.gate && !equalizer.prepared() && !equalizer.stages().empty();
}

std::variant<std::uint64_t, Prepared> Engine::hand_off(Shared& shared, Prepared p) {
    if (p.equalizer->stale()) return p;
    std::unique_ptr<eq::Equalizer> retired, previous;
    std::optional<output_handoff::Pair> retired_pair;
    std::optional<output_handoff::Candidate> candidate;
    std::unique_ptr<eq::Stage> retired_limiter, previous_limiter;
    std::uint64_t id = 0;
    {
        std::lock_guard lock(shared.handoff_mutex);
        Handoff& h = shared.handoff;
        const bool whole = !p.equalizer->prepared();
        // An edit fits only the graph it was prepared against. If that graph was replaced, or
        // `h.fresh` is set, the edit goes back intact and no id is drawn; a whole equaliser passes
        // regardless.
        const bool matches = h.graph && h.graph == p.equalizer->prepared_against() && !h.fresh;
        if (!whole && !matches) return p;
        id = next_chain_id();
        shared.waiting_id.store(0);
        retired = std::move(h.retired);
        previous = std::move(h.next);
        retired_pair = std::move(h.retired_pair);
        h.retired_pair.reset();
        candidate = std::move(h.candidate);
        h.candidate.reset();
        h.next = std::move(p.equalizer);
        // Without a limiter change of its own, the chain leaves one parked by an earlier hand-off
        // where it is.
        if (p.has_limiter_change) {
            retired_limiter = std::move(h.retired_limiter);
            previous_limiter = std::move(h.limiter_change);
            h.limiter_change = std::move(p.limiter_change);
            h.has_limiter_change = true;
        }
        h.next_id = id;
        shared.asked_id.store(id);
    }
    return id;  // what was taken out is freed here, after the lock
}

std::pair<bool, std::uint64_t> Engine::hand_output(Shared& shared, output_handoff::Pair pair) {
    if (pair.equalizer->stale()) return {false, 0};
    const std::uint64_t id = next_chain_id();
    // Counted before the pair is moved into the candidate below, after which `pair` no longer
    // holds its objects.
    const std::uint64_t warm = output_handoff::warm_frames(pair, shared.rate);
    std::optional<output_handoff::Candidate> previous;
    std::unique_ptr<eq::Equalizer> next;
    std::unique_ptr<eq::Stage> limiter;
    std::optional<output_handoff::Pair> retired_pair;
    {
        std::lock_guard lock(shared.handoff_mutex);
        Handoff& h = shared.handoff;
        // The pair brings its own renderer and limiter, so an equaliser or limiter change still
        // parked for the in-place way is withdrawn together with the earlier candidate: both are
        // older than the chain now asked.
        previous = std::move(h.candidate);
        next = std::move(h.next);
        limiter = std::move(h.limiter_change);
        h.has_limiter_change = false;
        retired_pair = std::move(h.retired_pair);
        h.retired_pair.reset();
        output_handoff::Candidate c;
        c.state = output_handoff::Candidate::State::warming;
        c.pair = std::move(pair);
        c.id = id;
        c.warm_left = warm;
        h.candidate = std::move(c);
        shared.asked_id.store(id);
        shared.stimulus.chain_changed();
    }
    return {true, id};
}

bool output_busy(const Shared& shared) noexcept {
    if (!shared.gate) return false;
    if (shared.hush_token.load() != 0 || !shared.gate->done()) return true;
    // A chain handed in place and not adopted yet is replaced in place by the next
    // one; anything else asked and not playing yet is a whole pair on its way.
    const std::uint64_t asked = shared.asked_id.load();
    // With 6 playing and 7 asked, a parked `next` with id 7 means not busy; without it, 7 is a
    // pair on its way and the output is busy. `next` is not atomic, hence the need for the lock.
    const bool in_place = shared.handoff.next && shared.handoff.next_id == asked;
    return asked != shared.playing_id.load() && !in_place;
}

Handing Engine::set_preset(Shared& shared, bool& neutral, const std::optional<Chain>& c,
                   const std::shared_ptr<eq::StageFactory>& factory, bool factory_changed) {
    constexpr Handing stale{Handing::Outcome::stale, 0};
    // The played graph, unless a fresh pair or an unadoptable change stands between.
    std::optional<eq::Graph> graph;
    bool busy = false;
    {
        // Graph and busy state are read under one lock so that they describe the same moment. The
        // graph is a copy and may be outdated when the edit is handed, which `hand_off` checks.
        std::lock_guard lock(shared.handoff_mutex);
        if (!shared.handoff.fresh && shared.waiting_id.load() == 0) graph = shared.handoff.graph;
        busy = output_busy(shared);
    }
    const Played played{shared.silent, neutral, busy, graph && graph->count > 0};
    const Route route = choose_road(played, Asked{c.has_value(), factory_changed});

    Handing handing;
    switch (route.road) {
    case Road::none: break;
    case Road::output: {
        output_handoff::Pair pair = fresh_chain(c, factory, shared.rate, 0.0);
        if (pair.equalizer->stale()) return stale;
        if (auto [handed, id] = hand_output(shared, std::move(pair)); handed) handing = {Handing::Outcome::handed, id};
        break;
    }
    case Road::whole:
    case Road::edit: {
        Prepared p;
        if (c) {
            p = chain(*c, route.new_limiter, factory, route.road == Road::edit ? graph : std::nullopt, shared.rate);
        } else {
            p.equalizer = eq::Equalizer::create(eq::Preset{}, eq::Options{}, 2, shared.rate);
            p.has_limiter_change = true;
        }
        if (p.equalizer->stale()) return stale;
        // Stages built afresh start from rest, and a chain taken over in place warms
        // them for two seconds at most (not at all when its latency changes): a
        // convolver's impulse would be heard by its first taps alone. With a gate,
        // such a chain warms as a whole pair beside the one that plays.
        auto hand_cold = [&](Prepared cold) {
            // The pair has a renderer of its own, so keeping a limiter means building one anew;
            // without this step the pair would carry none.
            if (!cold.has_limiter_change && factory) cold.limiter_change = factory->build(2, shared.rate);
            auto [handed, id] = hand_output(shared, paired(std::move(cold), shared.rate, 0.0));
            return handed ? Handing{Handing::Outcome::handed, id} : Handing{};
        };
        if (cold_in_place(shared, *p.equalizer)) {
            handing = hand_cold(std::move(p));
            break;
        }
        auto result = hand_off(shared, std::move(p));
        if (auto* back = std::get_if<Prepared>(&result)) {
            // The played chain moved on since its graph was read: hand the chain whole.
            if (!c) throw std::logic_error("only an edit keeps stages");
            // No limiter is built here because the one made for the first try is moved over below.
            Prepared whole = chain(*c, false, nullptr, std::nullopt, shared.rate);
            if (whole.equalizer->stale()) return stale;
            whole.has_limiter_change = back->has_limiter_change;
            whole.limiter_change = std::move(back->limiter_change);
            if (cold_in_place(shared, *whole.equalizer)) {
                handing = hand_cold(std::move(whole));
                break;
            }
            result = hand_off(shared, std::move(whole));
            if (!std::holds_alternative<std::uint64_t>(result)) throw std::logic_error("a whole chain always hands");
        }
        handing = {Handing::Outcome::handed, std::get<std::uint64_t>(result)};
        break;
    }
    }
    // A silent engine keeps its mark, and so do the early returns for a stale chain above.
    if (!shared.silent) neutral = !c;
    return handing;
}

bool release_output_handoff(Shared& shared, std::optional<std::uint64_t> token) {
    if (!token) return false;
    // Token 0 stands for no hush, so it never releases one. The `exchange` makes sure that of
    // several callers with the same token only the first gets true.
    if (*token != 0 && *token == shared.hush_token.load()) return !shared.released.exchange(true);
    if (shared.gate && shared.gate->token == *token) return !shared.gate->released.exchange(true);
    return false;
}

void Engine::set_gain_quickly(Shared& shared, double gain) {
    // NaN is caught first because `std::clamp` would let it through; 1.7 becomes 1.0 and -0.2
    // becomes 0.0. The gain is stored before the flag, so a reader that sees `quick` under the
    // lock finds the new gain too.
    shared.software_gain.store(std::isnan(gain) ? 0.0 : std::clamp(gain, 0.0, 1.0));
    std::lock_guard lock(shared.handoff_mutex);
    shared.handoff.quick = true;
}

bool collect(Shared& shared) {
    std::optional<output_handoff::Pair> retired;
    {
        std::lock_guard lock(shared.handoff_mutex);
        retired = std::move(shared.handoff.retired_pair);
        shared.handoff.retired_pair.reset();
    }
    if (!shared.gate || !shared.gate->heard.load() || shared.gate->logged.load()) return false;
    return !shared.gate->logged.exchange(true);
}

std::optional<std::uint64_t> Engine::hand_output_on(Engine& engine, const std::string& uid,
                                                    output_handoff::Pair pair) {
    // A pair meant for another output than this engine's is dropped, as is a stale one further
    // down; either way the caller gets no id.
    if (engine.uid != uid || !engine.shared) return std::nullopt;
    auto [handed, id] = hand_output(*engine.shared, std::move(pair));
    if (!handed) return std::nullopt;
    return id;
}

}  // namespace korvel::engine
