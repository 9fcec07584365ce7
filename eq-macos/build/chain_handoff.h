#pragma once
// The control side of handing chains to a running engine: preparing an equaliser
// (and limiter change) for a chain, handing it in place or through the output
// hand-off, releasing a held output, the quick gain change and collecting what the
// IO thread parked.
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
#include "eq-macos/build/chain.h"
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

// In-place hand-off: the new chain id, or the equaliser given back (with the
// limiter change) when the played chain no longer matches what it was prepared
// against, or when it is stale.
std::variant<std::uint64_t, Prepared> hand_off(Shared& shared, Prepared built);
// Output hand-off: (false, 0) for a stale pair, else (true, id).
std::pair<bool, std::uint64_t> hand_output(Shared& shared, output_handoff::Pair pair);
// The gate or a hush holds the output, or an output hand-off is under way.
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
// Hands a chain (none: the neutral chain) to the engine's `shared` by the road
// `choose_road` picks. `neutral` is the engine's mark that it plays the neutral
// chain; it follows what was asked unless the engine is silent or a stage is stale.
Handing hand_chain(Shared& shared, bool& neutral, const std::optional<Chain>& chain,
                   const std::shared_ptr<eq::StageFactory>& factory, bool factory_changed);

// Releases the gate or the hush hold with its token; true the first time.
bool release_output_handoff(Shared& shared, std::optional<std::uint64_t> token);
// Sets the software gain and asks for the fast ramp.
void set_gain_quickly(Shared& shared, double gain);
// The audio watcher's collection: frees the pair the IO thread retired and answers
// whether the bypass line is due now (once per gate).
bool collect(Shared& shared);

}  // namespace korvel::engine
