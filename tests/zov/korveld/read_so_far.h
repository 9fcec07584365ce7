#pragma once
// What has come on a daemon's stream by now, read without waiting for more.

#include <chrono>
#include <cstddef>
#include <string>

#include "tests/zov/korveld/stream_reader.h"

namespace korvel::testing {

// Reads all that has come on `stream` by now: a wait with no time left reads once what
// is there, until a read finds nothing more.
inline void read_so_far(StreamReader& stream) {
    for (std::size_t size = std::string::npos; size != stream.received().size();) {
        size = stream.received().size();
        stream.wait_for("\n", size, std::chrono::seconds(0));
    }
}

// Whether `text` came on `stream` after `from`, once all that came by now is read.
inline bool has_come(StreamReader& stream, const std::string& text, std::size_t from = 0) {
    read_so_far(stream);
    return stream.received().find(text, from) != std::string::npos;
}

}  // namespace korvel::testing
