/*
 * Pure decisions from plain facts, in which the order of the tests sets the priority: the first
 * match answers.
 */
#include "eq-macos/supervisor/want.h"

namespace korvel::engine {

// With a gain of 0.5 and analysis on, the answer is Neutral, as the gain is tested before
// Listening.
Want choose_want(const WantFacts& facts) noexcept {
    if (facts.chain) return Want::WithChain;
    if (facts.gain < 1.0 || facts.leveled || facts.keeps_apps) return Want::Neutral;
    if (facts.held) return Want::Neutral;
    return facts.analysis && facts.playing ? Want::Listening : Want::NoEngine;
}

bool processing_needed(const WantFacts& facts) noexcept { return facts.chain || facts.gain < 1.0 || facts.leveled; }

// Rates matter only once nothing else forces a rebuild. With the engine at 44100 and the output at
// 48000, an aggregate at 48000 gives Retune and one still at 44100 gives Rebuild, as does an
// output rate that was not read.
Fit choose_fit(const FitFacts& f) noexcept {
    if (!f.engine || !f.output_found || f.rebuild_asked || f.slots_short || !f.alive || !f.same_output)
        return Fit::Rebuild;
    if (f.silent != f.silent_wanted || f.inputs_failed || f.inputs_differ) return Fit::Rebuild;
    if (f.output_rate_hz && f.engine_rate_hz == *f.output_rate_hz) return Fit::Keep;
    if (f.output_rate_hz && f.aggregate_rate_hz && *f.aggregate_rate_hz == *f.output_rate_hz) return Fit::Retune;
    return Fit::Rebuild;
}

const char* fit_text(Fit fit) noexcept {
    switch (fit) {
    case Fit::Keep: return "Keep";
    case Fit::Retune: return "Retune";
    case Fit::Rebuild: break;
    }
    return "Rebuild";
}

}  // namespace korvel::engine
