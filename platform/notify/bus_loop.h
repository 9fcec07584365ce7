#pragma once
// What the bus clients here share: a D-Bus connection (to a given address, else the
// user's session bus or the system bus) attached to an sd-event loop, and an eventfd that
// wakes that loop from another thread.

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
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

// Jobs handed to a bus loop's thread from any other: queued, at most `most` of them (a job
// past that is dropped), and run there when the loop's eventfd wakes it.
class BusJobs {
public:
    explicit BusJobs(std::size_t most) : most_(most) {}
    // Any thread: queues the job and writes the eventfd `wake`.
    void post(int wake, std::function<void()> job);
    // On the loop's thread, when `wake` is readable: empties it and runs every queued job.
    void run(int wake);

private:
    std::size_t most_;
    std::mutex lock_;
    std::deque<std::function<void()>> jobs_;  // guarded by lock_
};

// Fills `parts` (the caller frees them, also after a failure); `woken` runs on the loop's
// thread when the eventfd is written. On failure, "what failed: why".
std::optional<std::string> openBusLoop(BusLoopParts& parts, const std::optional<std::string>& address, bool system,
                                       sd_event_io_handler_t woken, void* data);

}  // namespace korvel::platform::notify
