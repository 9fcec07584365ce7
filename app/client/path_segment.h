#pragma once
// One segment of a daemon path ("{uid}" in "/outputs/{uid}", "{id}" in "/presets/{id}"),
// percent-encoded so that whatever the value holds ("/", "?", "#", "%", "..", spaces,
// any byte) it stays one segment and names exactly that value. Every byte except the
// unreserved ASCII letters, digits and "-" "." "_" "~" is escaped; there is no case in
// which the raw text is used instead. A segment that is "." or ".." is escaped whole,
// since a URL resolver would otherwise step through it. An empty value is refused
// (std::invalid_argument): it would name no segment at all.

#include <string>
#include <string_view>

namespace korvel::app {

std::string pathSegment(std::string_view value);

}  // namespace korvel::app
