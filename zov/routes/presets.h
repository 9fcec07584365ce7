#pragma once
// Routes that list, save, select, import, export and delete presets, and the
// temporary presets the application holds: the draft and the compare preset.

#include "zov/http/router.h"
#include "zov/services/daemon.h"

#include <cstdint>
#include <string_view>
#include <variant>

namespace zov {

// GET /presets: the built-in and user presets.
Routed get_presets(StoreService& store, const Call& call);
// POST /presets/import: a preset file, Equalizer APO or AutoEq text joins the user's
// presets.
Routed post_import(Daemon& daemon, const Call& call);
// DELETE /presets/<id>: the preset and every reference to it.
Routed delete_user_preset(Daemon& daemon, const Call& call);

// POST /presets: saves a posted preset, new or in place; with "end_draft" it also
// closes the computer's draft, refused when that would change what plays.
Routed post_preset(Daemon& daemon, const Call& call);
// GET /presets/selected: the selected preset.
Routed get_selected(StoreService& store, const Call& call);
// GET /presets/<id>/export?format=F: {"filename", "format", "text"} of a preset file.
Routed get_export(StoreService& store, const Call& call);
// GET /response?points=N: the curves of what plays on the current output.
Routed get_response(StoreService& store, EngineService& engine, PluginService& plugins, const Call& call);

// The loaded plugin with that id, or null.
PluginHandle loaded_plugin(const Daemon& daemon, std::string_view id);

// POST /presets/draft: the computer's draft of the preset playing; DELETE ends it.
Routed post_draft(Daemon& daemon, const Call& call);
Routed delete_draft(Daemon& daemon, const Call& call);
// POST /presets/compare: another version of the preset playing plays in its place;
// DELETE ends the comparison.
Routed post_compare(Daemon& daemon, const Call& call);
Routed delete_compare(Daemon& daemon, const Call& call);

// The body of POST /presets/draft and /presets/compare: a preset that passes its checks,
// its automatic preamp resolved with the store's filter design for the output's rate.
std::variant<NamedPreset, StatusText> posted_preset(Daemon& daemon, std::string_view body);

// Plans the chain for the store `held` guards and hands it to the engine, giving the
// store lock up; the number of the plan it started (0 without engine control).
std::uint64_t plan_holding(EngineService& engine, SharedPoisonLock<Store>::Guard& held);

}  // namespace zov
