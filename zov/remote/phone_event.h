#pragma once
// A usage event the phone page reports (POST /remote/analytics), read strictly and
// written again for the application; and the per-caller rate limit of the relay.
// Nothing of an event is stored or logged.

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/json.h"

namespace zov::analytics {

// One event: which of the eleven kinds, and its properties in declared order (an
// enumeration word's position, 0/1 for a boolean, -1 for a null nullable word).
struct PhoneEvent {
    std::uint8_t kind = 0;
    std::array<std::int8_t, 4> values{};

    // Reads one event; throws korvel::json::Error describing the fault.
    static PhoneEvent read(std::string_view body);
    // {"event": name, "properties": {...}}, members sorted, every property present.
    korvel::json::Value to_json() const;
    std::string_view name() const;
};

// At most 60 events per key in a fixed window of 60 s from the key's first event.
class Limiter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::uint32_t kPerWindow = 60;
    static constexpr std::chrono::seconds kWindow{60};
    // Counts one event of `key` at `now`; true while within the limit. Any thread.
    bool take(const std::string& key, Clock::time_point now);

private:
    struct Window {
        Clock::time_point start;
        std::uint32_t count = 0;
    };
    std::mutex lock_;
    std::unordered_map<std::string, Window> windows_;  // guarded by lock_
};

// "event: analytics\ndata: JSON\n\n".
std::string analytics_frame(const PhoneEvent& event);

}  // namespace zov::analytics
