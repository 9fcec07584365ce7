#include "platform/notify/bus_loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace korvel::platform::notify {

void BusJobs::post(int wake, std::function<void()> job) {
    {
        std::lock_guard held(lock_);
        if (jobs_.size() >= most_) return;
        jobs_.push_back(std::move(job));
    }
    std::uint64_t one = 1;
    (void)::write(wake, &one, sizeof one);
}

void BusJobs::run(int wake) {
    std::uint64_t count = 0;
    (void)::read(wake, &count, sizeof count);
    std::deque<std::function<void()>> taken;
    {
        std::lock_guard held(lock_);
        taken.swap(jobs_);
    }
    for (auto& job : taken) job();
}

namespace {

std::string failure(int r, const char* what) { return std::string(what) + ": " + std::strerror(r < 0 ? -r : r); }

}  // namespace

int openBus(sd_bus** bus, const std::optional<std::string>& address, bool system) {
    if (!address) return system ? sd_bus_open_system(bus) : sd_bus_open_user(bus);
    int r = sd_bus_new(bus);
    if (r >= 0) r = sd_bus_set_address(*bus, address->c_str());
    if (r >= 0) r = sd_bus_set_bus_client(*bus, 1);
    if (r >= 0) r = sd_bus_start(*bus);
    return r;
}

std::optional<std::string> openWakingLoop(sd_event** event, int* wake, sd_event_io_handler_t woken, void* data) {
    *wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (*wake < 0) return failure(errno, "no eventfd");
    if (int r = sd_event_new(event); r < 0) return failure(r, "no event loop");
    if (int r = sd_event_add_io(*event, nullptr, *wake, EPOLLIN, woken, data); r < 0) return failure(r, "no event loop");
    return std::nullopt;
}

std::optional<std::string> openBusLoop(BusLoopParts& parts, const std::optional<std::string>& address, bool system,
                                       sd_event_io_handler_t woken, void* data) {
    if (int r = openBus(&parts.bus, address, system); r < 0) return failure(r, system ? "no system bus" : "no session bus");
    if (auto failed = openWakingLoop(&parts.event, &parts.wake, woken, data)) return failed;
    if (int r = sd_bus_attach_event(parts.bus, parts.event, 0); r < 0) return failure(r, "no event loop");
    return std::nullopt;
}

int exitLoop(sd_event_source* source, int, std::uint32_t, void*) {
    return sd_event_exit(sd_event_source_get_event(source), 0);
}

void endLoopThread(std::thread& thread, int wake) {
    if (!thread.joinable()) return;
    std::uint64_t one = 1;
    (void)::write(wake, &one, sizeof one);
    thread.join();
}

}  // namespace korvel::platform::notify
