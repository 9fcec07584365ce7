/*
 * Runs sd-bus connections on an event loop with a thread of its own, and lets other threads hand
 * it work. `BusThread` makes the loop, attaches buses to it, then starts the thread; an eventfd
 * wakes the loop for posted jobs and for stopping. The free functions open connections, add
 * matches without waiting for the daemon, and check who sent a message.
 */
#include "platform/notify/bus_loop.h"

#include <string_view>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/thread_name.h"

namespace korvel::platform::notify {

void BusJobs::post(int wake, std::function<void()> job) {
    {
        std::lock_guard held(lock_);
        // A full queue drops the job silently, and the caller isn't told.
        if (jobs_.size() >= most_) return;
        jobs_.push_back(std::move(job));
    }
    // An eventfd adds up what is written, so several posts before the loop wakes may come to a
    // single `run`, which takes all their jobs.
    std::uint64_t one = 1;
    (void)::write(wake, &one, sizeof one);
}

void BusJobs::run(int wake) {
    // The count is cleared before the queue is taken. The other way round, a job posted between
    // the two steps would lose its wake and lie there until the next post.
    std::uint64_t count = 0;
    (void)::read(wake, &count, sizeof count);
    std::deque<std::function<void()>> taken;
    {
        std::lock_guard held(lock_);
        // Swapped out so that the jobs run without the lock: a job may post another, and posters
        // don't wait for slow jobs.
        taken.swap(jobs_);
    }
    for (auto& job : taken) job();
}

namespace {

std::string failure(int r, const char* what) { return std::string(what) + ": " + std::strerror(r < 0 ? -r : r); }

// Makes an sd-event loop and an eventfd `woken` listens to on the loop's thread (the caller
// frees both, also after a failure). On failure, "what failed: why".
std::optional<std::string> openWakingLoop(sd_event** event, int* wake, sd_event_io_handler_t woken, void* data) {
    *wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (*wake < 0) return failure(errno, "no eventfd");
    if (int r = sd_event_new(event); r < 0) return failure(r, "no event loop");
    // Without a source pointer to return, the event loop itself owns the source and frees it with
    // the loop.
    if (int r = sd_event_add_io(*event, nullptr, *wake, EPOLLIN, woken, data); r < 0) return failure(r, "no event loop");
    return std::nullopt;
}

// The bus daemon's answer to an AddMatch: a refusal leaves that match unheard, and the
// connection open for the others.
int matchAnswered(sd_bus_message*, void*, sd_bus_error*) { return 0; }

}  // namespace

int matchSignal(sd_bus* bus, sd_bus_slot** slot, const char* sender, const char* path, const char* interface,
                const char* member, sd_bus_message_handler_t callback, void* data) {
    // `matchAnswered` is passed because sd-bus, given no handler for the answer, closes the
    // connection when a match is refused.
    return sd_bus_match_signal_async(bus, slot, sender, path, interface, member, callback, matchAnswered, data);
}

// Messages carry the sender's unique name (":1.42"), so the bus is asked which connection owns
// `name` now and the two are compared. This blocks the calling thread for up to `kOwnerAnswerUs`;
// an error, a timeout or a name without an owner gives false.
bool sentByOwnerOf(sd_bus_message* m, const char* name) {
    const char* sender = sd_bus_message_get_sender(m);
    sd_bus* bus = sd_bus_message_get_bus(m);
    if (!sender || !bus || !name) return false;
    sd_bus_message* ask = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = sd_bus_message_new_method_call(bus, &ask, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                           "GetNameOwner");
    if (r >= 0) r = sd_bus_message_append(ask, "s", name);
    if (r >= 0) r = sd_bus_call(bus, ask, kOwnerAnswerUs, &error, &reply);
    const char* owner = nullptr;
    if (r >= 0) r = sd_bus_message_read(reply, "s", &owner);
    // Compared before the unrefs, as `owner` points into the reply.
    const bool same = r >= 0 && owner && std::string_view(owner) == sender;
    sd_bus_message_unref(reply);
    sd_bus_message_unref(ask);
    sd_bus_error_free(&error);
    return same;
}

int addMatch(sd_bus* bus, sd_bus_slot** slot, const char* rule, sd_bus_message_handler_t callback,
             sd_bus_message_handler_t answered, void* data) {
    return sd_bus_add_match_async(bus, slot, rule, callback, answered, data);
}

// With an address, `system` is ignored. A failure after sd_bus_new leaves `*bus` set, so the
// caller has to release it even then, as `attach` does.
int openBus(sd_bus** bus, const std::optional<std::string>& address, bool system) {
    if (!address) return system ? sd_bus_open_system(bus) : sd_bus_open_user(bus);
    int r = sd_bus_new(bus);
    if (r >= 0) r = sd_bus_set_address(*bus, address->c_str());
    // Makes sd-bus say Hello to the daemon and get a unique name; it must be set before the start.
    if (r >= 0) r = sd_bus_set_bus_client(*bus, 1);
    if (r >= 0) r = sd_bus_start(*bus);
    return r;
}

BusThread::~BusThread() {
    // The thread ends first, as it uses all that is freed below.
    stop();
    for (sd_bus* bus : buses_) sd_bus_flush_close_unref(bus);
    if (event_) sd_event_unref(event_);
    if (wake_ >= 0) ::close(wake_);
}

std::optional<std::string> BusThread::openLoop() { return openWakingLoop(&event_, &wake_, woken, this); }

int BusThread::attach(sd_bus** bus, const std::optional<std::string>& address, bool system) {
    sd_bus* opened = nullptr;
    int r = openBus(&opened, address, system);
    if (r >= 0) r = sd_bus_attach_event(opened, event_, 0);
    if (r < 0) {
        if (opened) sd_bus_flush_close_unref(opened);
        *bus = nullptr;
        return r;
    }
    // Only a bus that opened and attached is kept here; the destructor then closes it.
    buses_.push_back(opened);
    *bus = opened;
    return r;
}

std::optional<std::string> BusThread::open(const std::optional<std::string>& address, bool system) {
    if (auto failed = openLoop()) return failed;
    sd_bus* bus = nullptr;
    if (int r = attach(&bus, address, system); r < 0) return failure(r, system ? "no system bus" : "no session bus");
    return std::nullopt;
}

void BusThread::start() {
    // A second start, or one without a loop, does nothing.
    if (thread_.joinable() || !event_) return;
    thread_ = std::thread([event = event_] {
        // Named so that the system's thread list (and a look at its scheduling) tells it apart.
        name_this_thread(kThreadName);
        sd_event_loop(event);
    });
}

void BusThread::stop() {
    if (!thread_.joinable()) return;
    // Not a posted job: a full queue drops jobs, and the loop must end whatever waits.
    stopping_ = true;
    // Written after the flag is set, so that the loop, once woken, finds it. The join below means
    // `stop` can't be called from the loop's own thread.
    std::uint64_t one = 1;
    (void)::write(wake_, &one, sizeof one);
    thread_.join();
}

int BusThread::woken(sd_event_source*, int fd, std::uint32_t, void* self) {
    auto* thread = static_cast<BusThread*>(self);
    // Jobs already queued still run before the loop is told to exit.
    thread->jobs_.run(fd);
    if (thread->stopping_) return sd_event_exit(thread->event_, 0);
    return 0;
}

}  // namespace korvel::platform::notify
