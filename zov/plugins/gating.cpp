/*
 * Decides whether one plugin plays on one output, asking the store first for the output's kind,
 * then for the plugin's bypass.
 */
#include "zov/plugins/gating.h"

namespace zov {

bool plays_on(const Store& store, const std::optional<std::string>& output_uid, std::string_view plugin_id) {
    if (output_uid) {
        if (auto kind = store.output_kind(*output_uid)) {
            if (*kind == OutputKind::Headphones && plugin_id == "widener") return false;
            if (*kind == OutputKind::Speakers && plugin_id == "crossfeed") return false;
        }
    }
    return !store.hosting(plugin_id, "bypass");
}

}  // namespace zov
