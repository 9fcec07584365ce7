#pragma once
// The store's presets read straight from the text as simdjson's On-Demand front end
// walks it, for the plain shapes every save writes: a preset object of the record's
// members, its bands and tips as objects. A preset of any other shape, or anything the
// record's own reader (`NamedPreset::from_json`) would refuse, gives none, and the
// store is then read through the value tree, whose readers say why.

#include <optional>
#include <vector>

#include <simdjson.h>

#include "zov/presets/named_preset.h"

namespace zov {

// The presets of `elements` in order, as `NamedPreset::from_json` reads each from the
// value tree of the same text; none where the shape is not a plain one. Reads every
// value of the array to its end (On-Demand checks nothing it steps over).
std::optional<std::vector<NamedPreset>> presets_from_text(simdjson::ondemand::array& elements);

}  // namespace zov
