// The store and the headroom plan as one kind of caller sees them: phones never see the
// application's unsaved draft, and each kind has its own plan.

#include "zov/engine/control.h"
#include "zov/services/daemon.h"

namespace zov {

Daemon::Seen Daemon::seen(const Store& store, bool phone, std::optional<Store>& spare) const {
    std::optional<korvel_host::headroom::Plan> plan;
    if (engine.control) plan = phone ? engine.control->selection_plan() : engine.control->playing_plan();
    if (!phone || !store.draft) return Seen{store, std::move(plan)};
    spare = store;
    spare->draft.reset();
    return Seen{*spare, std::move(plan)};
}

}  // namespace zov
