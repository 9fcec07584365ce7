#pragma once
// The body of POST /measure/stimulus: play, or keep playing, the room measurement's test
// signal on an output under a short lease, optionally tied to one microphone capture
// and to the phone measurement controller.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_fwd.h"

namespace zov::measure {

struct StimulusRequest {
    std::string device;
    double level_db = 0.0;
    bool confirmed = false;
    bool renew = false;
    std::optional<std::uint64_t> capture_deadline_ns;    // stimulus clock
    std::optional<std::uint64_t> controller_generation;  // a phone drives the run

    // Members other than these are refused; "renew" and "capture_deadline_ns" may be
    // left out but not null; "controller_generation" null means absent. Throws
    // korvel::json::Error with the reader's message.
    static StimulusRequest read(const korvel::json::Value& value);
};

// A capture deadline as sent: decimal digits without sign or leading zero ("0" too is
// refused), within 64 bits. Throws "invalid capture deadline" for anything else, a JSON
// number included.
std::uint64_t canonical_deadline(const korvel::json::Value& value);

// The longest a capture lease may reach ahead: 80 ms.
inline constexpr std::uint64_t kCaptureLeaseNs = 80'000'000;

// Whether a capture deadline may serve a request at `now_ns` (both on the stimulus
// clock): it lies after now and at most 80 ms ahead.
bool deadline_fits(std::uint64_t deadline_ns, std::uint64_t now_ns);

}  // namespace zov::measure
