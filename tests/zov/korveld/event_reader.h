#pragma once
// The GET /events stream of a running daemon, with the ids of its frames by event name.

#include <cstdint>
#include <string>
#include <vector>

#include "tests/zov/korveld/stream_reader.h"

namespace korvel::testing {

class EventReader : public StreamReader {
public:
    explicit EventReader(std::uint16_t port) : StreamReader(port, "/events") {}

    // The ids of every complete "state" frame received so far, in order.
    std::vector<std::uint64_t> state_ids() const { return ids_of("state"); }
    // The same for the frames of any event name.
    std::vector<std::uint64_t> ids_of(const std::string& event) const {
        std::vector<std::uint64_t> ids;
        const std::string mark = "event: " + event + "\nid: ";
        const std::string& text = received();
        for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
            auto end = text.find('\n', at + mark.size());
            if (end == std::string::npos || text.find("\n\n", end) == std::string::npos) break;
            ids.push_back(std::stoull(text.substr(at + mark.size(), end - at - mark.size())));
        }
        return ids;
    }
};

}  // namespace korvel::testing
