#pragma once
// The typed records of "zov.json" written straight into the file's text, each from its
// key table as its JSON form (`advanced_to_json`, `level_to_json`, `apps::saved_to_json`,
// `NamedPreset::to_json` with its bands) is written.

#include <string_view>

#include "zov/presets/named_preset.h"
#include "zov/store/app_saved.h"
#include "zov/store/json_text.h"
#include "zov/store/settings_records.h"

namespace zov {

void write_advanced(JsonText& out, const Advanced& advanced);
void write_level(JsonText& out, const Level& level);
void write_saved_app(JsonText& out, const apps::Saved& saved);
// A preset's "global" and "bands", into the open object of `out`.
void write_sound(JsonText& out, const korvel::eq::Preset& sound);
void write_preset(JsonText& out, const NamedPreset& preset);
// The same preset with every object's keys in ascending byte order, as the "presets"
// event sends it.
void write_preset_sorted(JsonText& out, const NamedPreset& preset);

}  // namespace zov
