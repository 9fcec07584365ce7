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

std::optional<std::string> openBusLoop(BusLoopParts& parts, const std::optional<std::string>& address, bool system,
                                       sd_event_io_handler_t woken, void* data) {
    auto fail = [](int r, const char* what) { return std::string(what) + ": " + std::strerror(r < 0 ? -r : r); };
    int r = 0;
    if (address) {
        r = sd_bus_new(&parts.bus);
        if (r >= 0) r = sd_bus_set_address(parts.bus, address->c_str());
        if (r >= 0) r = sd_bus_set_bus_client(parts.bus, 1);
        if (r >= 0) r = sd_bus_start(parts.bus);
    } else {
        r = system ? sd_bus_open_system(&parts.bus) : sd_bus_open_user(&parts.bus);
    }
    if (r < 0) return fail(r, system ? "no system bus" : "no session bus");
    parts.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (parts.wake < 0) return fail(errno, "no eventfd");
    if ((r = sd_event_new(&parts.event)) < 0) return fail(r, "no event loop");
    if ((r = sd_bus_attach_event(parts.bus, parts.event, 0)) < 0) return fail(r, "no event loop");
    if ((r = sd_event_add_io(parts.event, nullptr, parts.wake, EPOLLIN, woken, data)) < 0) return fail(r, "no event loop");
    return std::nullopt;
}

}  // namespace korvel::platform::notify
