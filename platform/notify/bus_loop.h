#pragma once
// What the bus clients here share: a D-Bus connection (to a given address, else the
// user's session bus or the system bus) attached to an sd-event loop, and an eventfd that
// wakes that loop from another thread.

#include <optional>
#include <string>

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

namespace korvel::platform::notify {

struct BusLoopParts {
    sd_bus* bus = nullptr;
    sd_event* event = nullptr;
    int wake = -1;
};

// Fills `parts` (the caller frees them, also after a failure); `woken` runs on the loop's
// thread when the eventfd is written. On failure, "what failed: why".
std::optional<std::string> openBusLoop(BusLoopParts& parts, const std::optional<std::string>& address, bool system,
                                       sd_event_io_handler_t woken, void* data);

}  // namespace korvel::platform::notify
