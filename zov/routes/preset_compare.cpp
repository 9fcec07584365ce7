// Hold to compare: another version of the preset playing (typically its saved one while
// it is being edited) plays in its place while the application holds the comparison.
// It lives in memory only: nothing is saved, no revision is taken and no event is sent.

#include <optional>
#include <utility>

#include "zov/routes/presets.h"

namespace zov {

namespace json = korvel::json;

namespace {

// The id the compare preset must carry: the draft's, else the preset that plays.
const std::string& compared_id(const Store& store) { return store.draft ? store.draft->id : store.playing().id; }

}  // namespace

Routed Daemon::set_compare(std::optional<NamedPreset> preset) {
    auto held = store.lock();
    if (!preset) {
        leases.clear(LeaseKind::Compare);
        if (!held->stand_in) return held->state();
        held->stand_in.reset();
    } else {
        if (preset->id != compared_id(*held)) return StatusText{409, quoted_id(preset->id) + " isn't the preset playing"};
        held->stand_in = std::move(*preset);
    }
    json::Value state = held->state();
    plan_holding(engine, held);
    return state;
}

Routed post_compare(Daemon& daemon, const Call& call) {
    auto posted = posted_preset(daemon, call.body);
    if (auto* refusal = std::get_if<StatusText>(&posted)) return *refusal;
    Routed outcome = daemon.set_compare(std::get<NamedPreset>(std::move(posted)));
    if (!refused(outcome)) daemon.lease(LeaseKind::Compare);
    return outcome;
}

Routed delete_compare(Daemon& daemon, const Call&) { return daemon.set_compare(std::nullopt); }

}  // namespace zov
