#pragma once
// The per-app volume list: which app ids a request may name, the name a saved row
// keeps, the rows clients see (GET /apps and the "apps" event) and the levels the
// engine takes. Plain values; no locks.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/apps/app_volumes.h"
#include "base/json_fwd.h"
#include "eq-macos/supervisor/apps.h"
#include "eq-macos/volume/volume.h"
#include "zov/store/app_saved.h"

namespace zov::apps {

using App = korvel::engine::apps::App;

// The id of the system's own sounds, and the name its row has when nothing names it.
inline constexpr std::string_view kSystem = "system";
inline constexpr std::string_view kSystemName = "System sounds";

// "system", or an app id as the engine makes them: a bundle id or a desktop entry's
// id, 1 to 255 bytes of ASCII letters, digits, '-', '_' and '.', no part between dots
// empty (every id valid before, with its dots, still is).
bool valid_id(std::string_view id);

// The display name a saved row keeps: the running app's, else the saved one, else
// "System sounds" for "system", else the id.
std::string name(std::string_view id, const std::vector<App>& running, const std::string* saved_name);

// One entry of the list clients see, as the application reads it.
using Row = korvel::apps::AppVolume;

// The listed rows: the running apps that are regular, "system" or saved (engine
// order), then the saved rows of apps not running (id order), then a "system" row if
// none came; sorted playing first, "system" last among equals, then by lowercased name.
std::vector<Row> rows(const std::vector<App>& running, const std::map<std::string, Saved>& saved);

// {"apps": [row, ...]}, each row's members in key order.
korvel::json::Value rows_json(const std::vector<Row>& rows);

// Every saved row as the level the engine applies to that app.
std::map<std::string, korvel::engine::Level> levels(const std::map<std::string, Saved>& saved);

}  // namespace zov::apps
