#pragma once
// Presets that come into the daemon from outside (preset files, Equalizer APO and
// AutoEq text, AutoEq headphone corrections) join the user's presets here: always
// under a fresh id, appended after the others, never selected.

#include <optional>
#include <string>

#include "base/json.h"
#include "eq-core/preset.h"
#include "zov/presets/named_preset.h"
#include "zov/store/store.h"
#include "zov/support/status_text.h"

namespace zov {

// The record of a bare imported sound: parametric, automatic preamp on, not built in,
// no tip; the id is left empty for `add_imported_to`.
NamedPreset imported_record(korvel::eq::Preset preset, std::string name, std::optional<std::string> description);

// Before the store write: the preset's checks (400, 413), then its automatic preamp
// resolved with the design flag at the engine's sample rate.
std::optional<StatusText> prepare_imported(NamedPreset& preset, bool matched, double sample_rate_hz);

// The change on the next store: a fresh id whatever the preset came with, the
// per-track overlay removed so the selection plays again, the preset appended. Returns
// the added preset's JSON, new id included.
json::Value add_imported_to(Store& next, NamedPreset preset);

}  // namespace zov
