#include "zov/https/served.h"

#include <sys/random.h>

#include <cerrno>
#include <ctime>
#include <mutex>

#include "zov/https/encoding.h"

namespace zov::remote_tls {
namespace {

std::uint64_t boot_seconds() {
    // CLOCK_MONOTONIC stands still during suspend on Linux, as the uptime clock does.
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::uint64_t>(t.tv_sec);
}

}  // namespace

std::uint64_t SystemClock::now() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return t.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(t.tv_sec);
}

std::uint64_t SystemClock::mono() {
    static const std::uint64_t origin = boot_seconds();
    return boot_seconds() - origin;
}

double unit() {
    std::uint32_t bits = 0;
    ssize_t got = -1;
    do {
        got = getrandom(&bits, sizeof bits, 0);
    } while (got < 0 && errno == EINTR);
    // A kernel that refuses the call (none, or a sandbox's filter) would refuse it again:
    // the middle of the range still spreads nothing, but the renewal goes on.
    if (got != static_cast<ssize_t>(sizeof bits)) return 0.5;
    return static_cast<double>(bits) / 4294967296.0;
}

Served::Served(std::string hostname, std::shared_ptr<Clock> clock)
    : hostname_(ascii_lower(hostname)), clock_(std::move(clock)) {}

std::shared_ptr<const CertifiedKey> Served::resolve(std::string_view server_name) const {
    if (server_name.empty() || !ascii_iequal(server_name, hostname_)) return nullptr;
    std::shared_lock lock(mutex_);
    if (!key_) return nullptr;
    std::uint64_t now = clock_->now();
    if (now < not_before_ || now >= not_after_) return nullptr;
    return key_;
}

std::optional<std::string> Served::leaf() const {
    std::shared_lock lock(mutex_);
    if (!key_) return std::nullopt;
    std::uint64_t now = clock_->now();
    if (now < not_before_ || now >= not_after_) return std::nullopt;
    return key_->leaf_der();
}

std::optional<std::uint64_t> Served::expiry() const {
    std::shared_lock lock(mutex_);
    if (!key_) return std::nullopt;
    return not_after_;
}

void Served::swap(const Verified& verified) {
    std::shared_ptr<const CertifiedKey> key = verified.certified;
    std::unique_lock lock(mutex_);
    key_.swap(key);
    not_before_ = verified.info.not_before;
    not_after_ = verified.info.not_after;
    lock.unlock();  // the previous key is released outside the lock
}

}  // namespace zov::remote_tls
