#pragma once
// Per-app volumes: the daemon's list of running apps (GET /apps, the "apps" event) and
// the body that changes one app's volume or mute (POST /apps/{id}).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/json/keys.h"
#include "base/apps/app_volumes.h"

namespace korvel::app {

// The rows and their list, which the daemon writes, and the request it reads
// (base/apps/app_volumes.h).
using korvel::apps::AppVolume;
using korvel::apps::AppVolumeRequest;
using korvel::apps::Apps;

// The display name of the installed application with this identifier (its desktop entry
// "<id>.desktop" in the applications folders of `dataDirs`, searched in order): the
// entry's "Name", else the entry's file name without ".desktop". None when no entry has
// the identifier. With no folders given, the user's data folders (XDG_DATA_HOME, then
// XDG_DATA_DIRS).
std::optional<std::string> appName(const std::string& identifier,
                                   const std::vector<std::filesystem::path>& dataDirs = {});
// The "Icon" of that desktop entry (a name in the icon theme, or a file's path); none
// when no entry has the identifier or it names no icon.
std::optional<std::string> appIconName(const std::string& identifier,
                                       const std::vector<std::filesystem::path>& dataDirs = {});

}  // namespace korvel::app

namespace korvel::app::json {

// Their readers and writers are compiled once, in apps.cpp.
extern template struct RecordCoding<AppVolume>;
extern template struct RecordCoding<Apps>;
extern template struct RecordCoding<AppVolumeRequest>;

}  // namespace korvel::app::json
