/*
 * Writes one plugin's bypass flag into the next store, reading the old flag before the write
 * replaces it.
 */
#include "zov/store/bypass_change.h"

#include "zov/store/overlay.h"

namespace zov {

bool set_bypass(Store& next, std::string_view plugin_id, bool bypass) {
    const bool had = !bypass && next.hosting(plugin_id, "bypass");
    next.set_hosting(plugin_id, "bypass", bypass);
    if (bypass && next.overlay && next.overlay->plugin == plugin_id) next.overlay.reset();
    return had;
}

}  // namespace zov
