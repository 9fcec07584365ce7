#pragma once
// The graph's forced rate ("clock.force-rate" in the "settings" metadata) and the rate a
// sink negotiated (its node's Format), in the one order the server told this connection
// of them: what the sink ran at at the moment a force went, whatever came after.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "tests/platform/pipewire/test_streams.h"

namespace korvel::testing {

class RateLog : public Connection {
public:
    explicit RateLog(const std::string& sink);
    ~RateLog();

    // The rate the sink last told before the first moment, after the graph was forced to
    // `forced_hz`, at which no rate was forced at all (0 when it had told none); nothing
    // when that moment has not come within `deadline`.
    std::optional<int> sink_rate_when_unforced_after(int forced_hz,
                                                     std::chrono::seconds deadline = std::chrono::seconds(30)) const;
    // What was told, in order ("forced 44100, sink 44100, unforced, ..."): for a failure.
    std::string told() const;
    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace korvel::testing
