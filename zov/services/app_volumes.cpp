// Per-app volumes: POST and DELETE /apps/{id} keep one saved row per app in the store
// and hand the whole table to the engine; GET /apps and the "apps" event list the apps
// that play and those with a setting.

#include <algorithm>
#include <cmath>

#include "zov/engine/control.h"
#include "zov/apps/rows.h"
#include "zov/services/volume_service.h"
#include "zov/store/store.h"

namespace zov {

namespace json = korvel::json;

std::optional<StatusText> VolumeService::levelable(std::string_view id) {
    if (apps::valid_id(id)) return std::nullopt;
    return StatusText{400, "bad app id " + quoted_id(id) + ": an app ID, or system"};
}

// Empty while there is no engine control, so listings and writes then work from the saved rows
// alone.
std::vector<korvel::engine::apps::App> VolumeService::running_apps() {
    return engine_.control ? engine_.control->apps() : std::vector<korvel::engine::apps::App>{};
}

json::Value VolumeService::apps_info() {
    const auto running = running_apps();
    std::vector<apps::Row> rows;
    {
        // The running apps are fetched before this lock and the JSON is made after it, so the
        // store is held only for the merge.
        auto held = store_.lock();
        rows = apps::rows(running, held->apps);
    }
    return apps::rows_json(rows);
}

Routed VolumeService::set_app_volume(std::string_view id, std::string_view body) {
    if (auto refusal = levelable(id)) return *refusal;
    auto parsed = parse_json(body);
    if (auto* refusal = std::get_if<StatusText>(&parsed)) return *refusal;
    const json::Value& value = std::get<json::Value>(parsed);
    if (!value.is_object()) return StatusText{400, "expected an object with db or mute"};
    AppVolumeRequest request;
    try {
        request = app_volume_request_from_json(value);
    } catch (const json::Error& e) {
        return StatusText{400, std::string("invalid JSON: ") + e.what()};
    }
    if (!request.db && !request.mute) return StatusText{400, "expected db or mute"};
    // Must come before the clamp below, which would pass NaN through and turn infinity into 0 dB.
    if (request.db && !std::isfinite(*request.db)) return StatusText{400, "db must be a number"};
    const auto running = running_apps();
    const std::string key(id);
    // The saved row is read inside the write, and a field the request omits keeps its saved value.
    // With -12 dB saved, a lone mute stores -12 muted; a db of 6 then clamps to 0, still muted.
    auto refusal = store_.quiet_write([&](Store& next) {
        auto row = next.apps.find(key);
        const apps::Saved* saved = row != next.apps.end() ? &row->second : nullptr;
        apps::Saved fresh{apps::name(id, running, saved ? &saved->name : nullptr),
                          request.db ? std::clamp(*request.db, -60.0, 0.0) : saved ? saved->db : 0.0,
                          request.mute ? *request.mute : saved && saved->mute};
        // A missing row already means 0 dB and unmuted, so a setting back at both is erased rather
        // than stored.
        if (fresh.db == 0.0 && !fresh.mute) {
            next.apps.erase(key);
        } else {
            next.apps[key] = std::move(fresh);
        }
    });
    if (refusal) return *refusal;
    // Reached only once the write is accepted: a refused one leaves the engine's levels alone.
    follow_apps();
    return apps_info();
}

Routed VolumeService::reset_app_volume(std::string_view id) {
    if (auto refusal = levelable(id)) return *refusal;
    // Resetting an app that has no row erases nothing and is no error.
    if (auto refusal = store_.quiet_write([key = std::string(id)](Store& next) { next.apps.erase(key); })) return *refusal;
    follow_apps();
    return apps_info();
}

void VolumeService::follow_apps() {
    // The store's guard is a temporary that ends with this statement, so the engine is called
    // without the store's lock.
    std::map<std::string, korvel::engine::Level> levels = apps::levels(store_.lock()->apps);
    if (engine_.control) engine_.control->set_app_levels(std::move(levels));
    apps_wakeups.send(Nudge{});
}

}  // namespace zov
