#pragma once
// The single-instance channel: a second start of korvel hands the running one its
// korvel:// links, one a line. A line is at most `kMaxLinkLine` bytes; a sender whose
// line runs past that without ending is dropped, so that nothing on the channel can
// make the program hold more than that for it. Main thread.

#include <optional>
#include <string>
#include <vector>

class QIODevice;

namespace korvel::app {

inline constexpr long long kMaxLinkLine = 64 * 1024;

// The whole lines `peer` holds now, trimmed; none when an unended line is already over
// `kMaxLinkLine` bytes (the caller then closes the peer).
std::optional<std::vector<std::string>> take_link_lines(QIODevice& peer);

}  // namespace korvel::app
