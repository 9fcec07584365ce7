#pragma once
// Names as auto presets match them. `normalize` is the daemon's normalisation of a name
// key's text, which every producer of a "name:" key must follow exactly: NFKC, full case
// folding, white space runs made one space and trimmed, and for artists everything from
// a featured artist on cut off. `fold` is the looser form names are searched and sorted
// by: case and diacritics folded, without a locale. Any thread.

#include <string>
#include <string_view>

#include "app/wire/context.h"

namespace korvel::app::NameKeys {

std::string normalize(std::string_view text, ContextScope scope);
std::string fold(std::string_view text);

}  // namespace korvel::app::NameKeys
