#pragma once
// The per-app volume list as the daemon sends it and the application reads it (GET /apps
// and the "apps" event): one row per app, and the list that holds them; and the body of
// POST /apps/{id}, which the application sends and the daemon reads. Declared once here
// with their key tables; the daemon writes the list with the shared writer
// ("base/json/record_writer.h"), keys sorted, and reads the body with its request
// reader; the application uses its own reader and writer. Plain values; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json/keys.h"

namespace korvel::apps {

// One app's row: its level as saved, and whether the engine could apply it.
struct AppVolume {
    std::string id;  // names the app in POST /apps/{id}; its identity in lists
    std::string name;
    bool playing = false;
    bool call = false;  // no EQ during calls
    double db = 0.0;    // 0: full volume
    bool mute = false;
    bool applied = false;  // false: the level waits for a free slot
    friend bool operator==(const AppVolume&, const AppVolume&) = default;
};

struct Apps {
    std::vector<AppVolume> apps;  // in the daemon's order
    friend bool operator==(const Apps&, const Apps&) = default;
};

// The change one app's volume asks for: either member, or both; null counts as absent.
struct AppVolumeRequest {
    std::optional<double> db;
    std::optional<bool> mute;
    friend bool operator==(const AppVolumeRequest&, const AppVolumeRequest&) = default;
};

}  // namespace korvel::apps

KORVEL_KEYS(korvel::apps::AppVolume,
    key("id", &T::id), key("name", &T::name), key("playing", &T::playing), key("call", &T::call), key("db", &T::db),
    key("mute", &T::mute), key("applied", &T::applied));
KORVEL_KEYS(korvel::apps::Apps, key("apps", &T::apps));
KORVEL_KEYS(korvel::apps::AppVolumeRequest, key("db", &T::db), key("mute", &T::mute));
