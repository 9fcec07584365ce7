#pragma once
// The automatic preamps of the built-in presets. Working them out takes most of a
// start without them (every built-in's response is computed over a thousand
// frequencies), and they only depend on the program's own tables: at the store's own
// rate they come from a table worked out once, at other rates they are computed once
// per process and kept.

#include <vector>

#include "zov/presets/named_preset.h"
#include "zov/store/preset_list.h"

namespace zov {

// Sets the global gain of every built-in preset with the automatic preamp on, as
// `NamedPreset::resolve_preamp` would.
void resolve_builtin_preamps(PresetList::Items& builtins, bool matched, double sample_rate_hz);

// The table's preamp of a built-in preset at 48 kHz, or none when the table has no
// entry for that id.
std::optional<double> tabled_builtin_preamp(std::string_view id, bool matched);

}  // namespace zov
