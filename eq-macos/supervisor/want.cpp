#include "eq-macos/supervisor/want.h"

namespace korvel::engine {

Want choose_want(const WantFacts& facts) noexcept {
    if (facts.chain) return Want::with_chain;
    if (facts.gain < 1.0 || facts.leveled || facts.keeps_apps) return Want::neutral;
    if (facts.held) return Want::neutral;
    return facts.analysis ? Want::listening : Want::no_engine;
}

bool processing_needed(const WantFacts& facts) noexcept { return facts.chain || facts.gain < 1.0 || facts.leveled; }

Fit choose_fit(const FitFacts& f) noexcept {
    if (!f.engine || !f.output_found || f.rebuild_asked || f.slots_short || !f.alive || !f.same_output)
        return Fit::rebuild;
    if (f.silent != f.silent_wanted || f.inputs_failed || f.inputs_differ) return Fit::rebuild;
    if (f.output_rate_hz && f.engine_rate_hz == *f.output_rate_hz) return Fit::keep;
    if (f.output_rate_hz && f.aggregate_rate_hz && *f.aggregate_rate_hz == *f.output_rate_hz) return Fit::retune;
    return Fit::rebuild;
}

const char* fit_text(Fit fit) noexcept {
    switch (fit) {
    case Fit::keep: return "keep";
    case Fit::retune: return "retune";
    case Fit::rebuild: break;
    }
    return "rebuild";
}

}  // namespace korvel::engine
