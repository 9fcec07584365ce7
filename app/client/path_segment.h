#pragma once
// One segment of a daemon path ("{uid}" in "/outputs/{uid}", "{id}" in "/presets/{id}"),
// percent-encoded so that whatever the value holds ("/", "?", "#", "%", "..", spaces,
// any byte) it stays one segment and names exactly that value. Every byte except the
// unreserved ASCII letters, digits and "-" "." "_" "~" is escaped; there is no case in
// which the raw text is used instead. Three values are refused with
// std::invalid_argument, because no escape keeps them one segment: the empty text, "."
// and ".." (URLs decode "%2E" and resolve dot segments, so "/presets/.." would become "/").

#include <string>
#include <string_view>

namespace korvel::app {

std::string pathSegment(std::string_view value);

}  // namespace korvel::app
