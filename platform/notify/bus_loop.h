#pragma once
// What the bus clients here share: D-Bus connections (to a given address, else the user's
// session bus or the system bus) attached to an sd-event loop on a thread of its own, and an
// eventfd that wakes that loop from another thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

namespace korvel::platform::notify {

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

// Signal matches added without waiting for the bus daemon's answer: the AddMatch goes out
// when the loop runs, so a daemon that never answers holds up nobody (sd_bus_match_signal
// waits for it). A match the daemon refuses is left unheard. The sd-bus status of the
// asking alone.
int matchSignal(sd_bus* bus, sd_bus_slot** slot, const char* sender, const char* path, const char* interface,
                const char* member, sd_bus_message_handler_t callback, void* data);
// A match by its rule, the same way, with `answered` called on the loop's thread once the
// daemon has taken the match (or refused it: the message is then an error).
int addMatch(sd_bus* bus, sd_bus_slot** slot, const char* rule, sd_bus_message_handler_t callback,
             sd_bus_message_handler_t answered, void* data);

// Whether `m` comes from the connection that owns the well-known `name` now. A match
// on a well-known sender is checked by the bus daemon for broadcasts only: a signal another
// peer sends straight to this connection still reaches the match's callback, with that
// peer's unique name as its sender. On the loop's thread, in a callback: asks the daemon
// (for at most `kOwnerAnswerUs`); false when it doesn't say.
constexpr std::uint64_t kOwnerAnswerUs = 2'000'000;
bool sentByOwnerOf(sd_bus_message* m, const char* name);

// Opens a bus: the one at `address` when given, else the system bus or the user's session
// bus. The sd-bus status (negative on failure; `*bus` may then still need freeing).
int openBus(sd_bus** bus, const std::optional<std::string>& address, bool system);

// A loop thread of its own for one or more bus connections: the sd-event loop, its eventfd,
// the buses attached to it and the thread that runs it, made, run and ended in one place.
// Jobs posted from any thread run on the loop's thread. Ending (`stop`, or the destructor)
// stops the loop, waits for its thread, then frees the buses and the loop: whatever a bus
// callback reads must outlive it, or be freed after `stop`.
class BusThread {
public:
    // The name every bus loop's thread goes by.
    static constexpr const char* kThreadName = "korvel-bus";
    explicit BusThread(std::size_t mostJobs) : jobs_(mostJobs) {}
    ~BusThread();
    BusThread(const BusThread&) = delete;
    BusThread& operator=(const BusThread&) = delete;

    // Makes the loop; on failure, "what failed: why".
    std::optional<std::string> openLoop();
    // After `openLoop`: opens a bus (see `openBus`) and attaches it to the loop; it is kept
    // until the end. The sd-bus status; on failure `*bus` is none.
    int attach(sd_bus** bus, const std::optional<std::string>& address, bool system);
    // `openLoop` and one `attach`d bus, the first; on failure, "what failed: why".
    std::optional<std::string> open(const std::optional<std::string>& address, bool system);

    sd_bus* bus() const { return buses_.empty() ? nullptr : buses_.front(); }
    sd_event* event() const { return event_; }

    // Runs the loop on its thread, once.
    void start();
    // Any thread but the loop's: queues the job for the loop's thread (dropped past the
    // bound given at construction).
    void post(std::function<void()> job) { jobs_.post(wake_, std::move(job)); }
    // On the owner's thread: ends the loop and waits for its thread; nothing when it never
    // ran or already ended. The buses stay until the destructor.
    void stop();

private:
    static int woken(sd_event_source* source, int fd, std::uint32_t events, void* self);

    BusJobs jobs_;
    sd_event* event_ = nullptr;
    int wake_ = -1;
    std::vector<sd_bus*> buses_;
    std::atomic<bool> stopping_{false};  // set by `stop`, read on the loop's thread
    std::thread thread_;
};

}  // namespace korvel::platform::notify
