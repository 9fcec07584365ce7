#pragma once
// What kind of engine the reconcile wants, and whether the running engine fits it:
// pure choices, so that each case reads as one row of (facts, answer).

#include <cstdint>
#include <cstddef>
#include <optional>
#include <string>

namespace korvel::engine {

enum class Want : std::uint8_t {
    WithChain,  // the daemon wants a chain
    Neutral,    // no chain, but sound must go through the engine (a software gain below
                // 1, per-app levels), the running engine ran lately and fits (it keeps
                // its apps), or its guarded hand-off is not released yet
    Listening,  // only spectrum analysis is wanted, while an application plays: a
                // silent engine (a silent output needs no engine to show silence)
    NoEngine,
};

struct WantFacts {
    bool chain = false;     // a chain is wanted
    double gain = 1.0;      // the software gain worked out for the output
    bool analysis = false;  // the daemon wants spectrum analysis
    bool held = false;      // the running engine's guarded hand-off is not released yet
    bool leveled = false;   // per-app levels are in effect (or were, lately)
    bool keeps_apps = false;  // the running engine plays, ran within 4 s and fits
    bool playing = false;     // an application plays
};

// Any thread.
Want choose_want(const WantFacts& facts) noexcept;
// Sound must be processed: a chain is wanted, the software gain is below 1 or
// per-app levels are in effect. A failure to build an engine that is not needed for
// that is only logged, and an engine kept `Neutral` without it only lingers.
bool processing_needed(const WantFacts& facts) noexcept;

enum class Fit : std::uint8_t {
    Keep,     // the running engine stays and is updated in place
    Retune,   // the aggregate already follows the output's new rate
    Rebuild,  // torn down and built again
};

// What the reconcile observed of the running engine and the output.
struct FitFacts {
    bool engine = false;                   // an engine runs
    bool output_found = false;             // the default output device was found
    bool rebuild_asked = false;            // a rebuild was requested
    bool alive = true;                     // the engine's output and aggregate are alive
    bool same_output = false;              // the engine plays on the default output
    bool silent = false;                   // the running engine is silent (built without a chain)
    bool silent_wanted = false;            // the want is `listening`
    bool inputs_failed = false;            // the aggregate's input streams could not be read
    bool inputs_differ = false;            // they differ from those the engine was built with
    bool slots_short = false;              // the apps need more per-app slots than the engine has
    double engine_rate_hz = 0;             // the running engine's rate
    std::optional<double> output_rate_hz;  // the output's nominal rate, when read
    std::optional<double> aggregate_rate_hz;  // the aggregate's nominal rate, when read
    std::optional<std::size_t> input_count;   // the aggregate's input streams, when read
    std::string inputs_error;                 // the failure to read them, when they could not be
};

// Any thread. Rates compare exactly.
Fit choose_fit(const FitFacts& facts) noexcept;

// "Keep", "Retune", "Rebuild".
const char* fit_text(Fit fit) noexcept;

}  // namespace korvel::engine
