#pragma once
// The texts of a JSON array's items, found without building their values, so that a long
// array can be read in pieces (on several threads): each piece a whole item, as it stands
// in the text.

#include <optional>
#include <string_view>
#include <vector>

namespace korvel::json {

// Each item of the array that `text` is, as a view into `text`; none when `text` is not a
// well-formed array (whoever reads it whole then gets the reader's own sentence).
std::optional<std::vector<std::string_view>> array_items(std::string_view text);

}  // namespace korvel::json
