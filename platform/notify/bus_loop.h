#pragma once
// What the bus clients here share: a D-Bus connection (to a given address, else the
// user's session bus or the system bus) attached to an sd-event loop, and an eventfd that
// wakes that loop from another thread.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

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

// Opens a bus: the one at `address` when given, else the system bus or the user's session
// bus. The sd-bus status (negative on failure; `*bus` may then still need freeing).
int openBus(sd_bus** bus, const std::optional<std::string>& address, bool system);

// Makes an sd-event loop and an eventfd `woken` listens to on the loop's thread (the
// caller frees both, also after a failure). On failure, "what failed: why".
std::optional<std::string> openWakingLoop(sd_event** event, int* wake, sd_event_io_handler_t woken, void* data);

// Fills `parts` (the caller frees them, also after a failure): `openBus` attached to an
// `openWakingLoop`. On failure, "what failed: why".
std::optional<std::string> openBusLoop(BusLoopParts& parts, const std::optional<std::string>& address, bool system,
                                       sd_event_io_handler_t woken, void* data);

// An eventfd handler that ends the loop: for loops whose eventfd only says "stop".
int exitLoop(sd_event_source* source, int fd, std::uint32_t events, void* data);

// On the owner's thread: asks a loop started with `exitLoop` to end, by writing `wake`,
// and waits for its thread. Nothing when the thread never ran.
void endLoopThread(std::thread& thread, int wake);

}  // namespace korvel::platform::notify
