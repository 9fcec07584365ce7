/*
 * Decides whether a chain that is asked for would sound just like the one handed before, using the
 * plugins' revisions beside preset and options.
 */
#include "eq-macos/engine/chain.h"

#include <algorithm>

namespace korvel::engine {

namespace {

template <class Revisions>
bool all_known(const Revisions& revisions) {
    return std::all_of(revisions.begin(), revisions.end(), [](const auto& r) { return r.has_value(); });
}

}  // namespace

std::vector<std::optional<eq::Revision>> bands_revisions(const Chain& chain) {
    std::vector<std::optional<eq::Revision>> out;
    out.reserve(chain.second.bands.size());
    for (const auto& factory : chain.second.bands) out.push_back(factory->revision());
    return out;
}

bool same_chain(const Chain& asked, const Chain& handed, const std::vector<std::optional<eq::Revision>>& handed_bands) {
    const eq::Options& a = asked.second;
    const eq::Options& b = handed.second;
    if (!(asked.first == handed.first) || a.trim_db != b.trim_db || a.matched != b.matched) return false;
    if (a.stages != b.stages || a.planned != b.planned || a.bands != b.bands) return false;
    // A stage or bands plugin without a revision may have changed unseen.
    if (a.planned.size() != a.stages.size() || !all_known(a.planned) || !a.planned_now()) return false;
    const auto bands_now = bands_revisions(asked);
    // Two unknown revisions compare equal as empty optionals, so `all_known` has to hold before
    // equality means anything: {3, none} against {3, none} answers false, and the chain is then
    // handed again rather than skipped.
    return all_known(bands_now) && bands_now == handed_bands;
}

}  // namespace korvel::engine
