#pragma once
// The control side of handing chains to a running engine: preparing an equaliser
// (and limiter change) for a chain, releasing a held output and collecting what the
// IO thread parked. The hand-offs themselves and the quick gain change are the
// `Engine` operations of the same names (engine.h, defined in chain_handoff.cpp).
//
// Threads: control threads, while the caller holds the engine (the supervisor's
// engine lock). Each operation takes the `Shared` hand-off lock only to move owned
// objects in and out, and frees what it took out after releasing it.

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "eq-core/equalizer.h"
#include "eq-core/stage.h"
#include "eq-macos/engine/chain.h"
#include "eq-macos/io/shared.h"

namespace korvel::engine {

// An equaliser for a chain and, with `with_limiter`, a limiter change: the factory's
// stage, or null to remove the limiter.
struct Prepared {
    std::unique_ptr<eq::Equalizer> equalizer;
    bool has_limiter_change = false;
    std::unique_ptr<eq::Stage> limiter_change;
};
Prepared chain(const Chain& chain, bool with_limiter, const std::shared_ptr<eq::StageFactory>& factory,
               const std::optional<eq::Graph>& graph, double rate_hz);
// A whole pair for an output hand-off (a flat equaliser without a chain).
output_handoff::Pair fresh_chain(const std::optional<Chain>& chain, const std::shared_ptr<eq::StageFactory>& factory,
                                 double rate_hz, double gain);

// A chain that would start its plugin stages from rest if taken over in place (a
// whole equaliser, not an edit of the played one, that carries stages) while the
// engine has a gate: it takes the output hand-off, which warms it whole.
bool cold_in_place(const Shared& shared, const eq::Equalizer& equalizer) noexcept;

// The gate or a hush holds the output, or an output hand-off is under way (a chain
// asked and not playing yet that is not the in-place `next`). Under the hand-off lock.
bool output_busy(const Shared& shared) noexcept;

// What handing a chain to an engine came to.
struct Handing {
    enum class Outcome : std::uint8_t {
        nothing,  // nothing was handed: a silent engine, or nothing new
        handed,   // handed as `chain_id`
        stale,    // a stage went stale since planning
    };
    Outcome outcome = Outcome::nothing;
    std::uint64_t chain_id = 0;  // when handed
};

// Releases the gate or the hush hold with its token; true the first time.
bool release_output_handoff(Shared& shared, std::optional<std::uint64_t> token);
// The audio watcher's collection: frees the pair the IO thread retired and answers
// whether the bypass line is due now (once per gate).
bool collect(Shared& shared);

}  // namespace korvel::engine
