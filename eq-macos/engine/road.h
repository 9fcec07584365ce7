#pragma once
// The road a chain takes to a running engine, chosen from what the engine plays and
// what is asked. A pure function, so that each case reads as one row of (played,
// asked, road).

#include <cstdint>

namespace korvel::engine {

// What the running engine plays when a chain is asked for.
struct Played {
    bool silent = false;       // built without a chain: it takes none until rebuilt
    bool neutral = false;      // plays the neutral chain (none was asked last)
    bool output_busy = false;  // a guarded start or a hush holds the output, or an output hand-off is under way
    bool graph_known = false;  // the played stage graph is known and no other change waits to be adopted
};

// What is asked.
struct Asked {
    bool chain = false;            // a chain; none asks for the neutral chain
    bool factory_changed = false;  // the limiter factory (or its revision) is not the one handed last
};

enum class Road : std::uint8_t {
    none,    // nothing new to hand
    output,  // a whole equaliser and renderer, warmed up and crossfaded by the output hand-off
    whole,   // a whole equaliser, crossfaded in place inside the chain
    edit,    // an equaliser prepared against the played one, keeping its filters' and stages' state
};

struct Route {
    Road road = Road::none;
    // The limiter is built again from the factory (or removed without one); otherwise
    // the running limiter stays, with its state.
    bool new_limiter = false;
    friend bool operator==(const Route&, const Route&) = default;
};

// Any thread.
Route choose_road(const Played& played, const Asked& asked) noexcept;

}  // namespace korvel::engine
