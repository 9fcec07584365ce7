#include "zov/engine/start_cut.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "zov/support/log.h"
#include "zov/support/shortest_text.h"

namespace zov {

namespace json = korvel::json;

namespace {

const json::Value* output_record(const Store& store, const std::string& uid) {
    auto outputs = store.plugins.find("zov.outputs");
    if (outputs == store.plugins.end() || !outputs->second.is_object()) return nullptr;
    return json::find(outputs->second, uid);
}

}  // namespace

StartCut start_cut(Store& store, bool store_refused, const UndoRaise& undo) {
    StartCut result;
    if (store_refused) {
        log::line("zov: gain moving: zov.json didn't read: the first audio is cut in case the output is raised");
        result.cut_db = kUnreadStoreCutDb;
        return result;
    }
    // Ascending UID order, whatever order the file kept.
    std::map<std::string, gain_move::Moved> collected;
    if (auto outputs = store.plugins.find("zov.outputs"); outputs != store.plugins.end() && outputs->second.is_object()) {
        for (auto it = outputs->second.begin(); it != outputs->second.end(); ++it) {
            if (auto moved = gain_move::recorded(&it.value())) collected.emplace(it.key(), *moved);
        }
    }
    for (const auto& [uid, moved] : collected) {
        const bool lowered = undo && undo(store, uid, moved);
        log::line("zov: gain moving: a " + shortest_text(moved.db) + " dB raise left from before: " +
                  (lowered ? "lowered" : "not lowered: cut until it is"));
        if (lowered) continue;
        const gain_move::Moved left = gain_move::recorded(output_record(store, uid)).value_or(moved);
        result.raised.push_back({uid, left});
        // A raise that is not a number leaves the cut as it is.
        if (!std::isnan(left.db)) result.cut_db = std::max(result.cut_db, left.db);
    }
    return result;
}

}  // namespace zov
