#include "zov/support/hangup_sleep.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace zov {

HangupSleep::HangupSleep() : wake_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

HangupSleep::~HangupSleep() {
    if (wake_fd_ >= 0) ::close(wake_fd_);
}

void HangupSleep::sleep(std::span<const int> connections, std::optional<std::chrono::steady_clock::time_point> until) {
    std::vector<pollfd> watched{pollfd{wake_fd_, POLLIN, 0}};
    // Only the far end closing (or the connection breaking, which poll always reports):
    // bytes a client sends do not end the sleep.
    for (int fd : connections)
        if (fd >= 0) watched.push_back(pollfd{fd, POLLRDHUP, 0});
    int timeout_ms = -1;
    if (until) {
        // Rounded up: the sleep never ends ahead of its deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - std::chrono::steady_clock::now());
        timeout_ms = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 24 * 3600 * 1000));
    }
    // A signal that cuts it short ends it too: the caller looks again and sleeps anew.
    (void)::poll(watched.data(), watched.size(), timeout_ms);
    std::uint64_t wakes = 0;
    // Takes the wakes given so far; none waiting leaves it at EAGAIN.
    [[maybe_unused]] const ssize_t n = ::read(wake_fd_, &wakes, sizeof wakes);
}

void HangupSleep::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

}  // namespace zov
