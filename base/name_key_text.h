#pragma once
// The text of a "name:" key, which the daemon stores auto presets under and the
// application writes when it assigns one: both must produce the same bytes for the same
// name, so both call this. NFKC, full case folding, white space runs made one space and
// trimmed; for an artist, everything from a featured artist on (" feat.", " ft.",
// " featuring ", "(feat", "[feat") is cut off as well. Any thread.

#include <string>
#include <string_view>

namespace korvel {

enum class NameKeyKind { title, artist };

std::string name_key_text(std::string_view text, NameKeyKind kind);

}  // namespace korvel
