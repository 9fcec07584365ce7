#pragma once
// A port on loopback that nothing listens on right now, for a server a test starts, and
// whether a port is listened on.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <random>

namespace zov::testing {

namespace free_port_detail {

// Binds a loopback socket to `port` (0: any) and gives the port it got, 0 when taken.
inline std::uint16_t bound_to(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    std::uint16_t got = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        socklen_t length = sizeof address;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) got = ntohs(address.sin_port);
    }
    ::close(fd);
    return got;
}

// The lowest port the kernel hands out on its own, to a connection's own end or a bind
// to port 0.
inline int lowest_handed_out() {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 32768;
    if (!(range >> low)) low = 32768;
    return low;
}

}  // namespace free_port_detail

// The kernel hands out ports of its own range to every connection a busy test opens, so a
// port taken from that range may be some client's own end by the time the server binds
// it. The port is drawn from below that range instead, where only a server that names it
// takes it; port 0's answer is the last resort.
inline std::uint16_t free_port() {
    constexpr int kLowest = 10000;
    const int below = free_port_detail::lowest_handed_out();
    if (below > kLowest + 1000) {
        static thread_local std::mt19937 random{std::random_device{}()};
        std::uniform_int_distribution<int> draw(kLowest, below - 1);
        for (int attempt = 0; attempt < 200; ++attempt) {
            const auto port = static_cast<std::uint16_t>(draw(random));
            if (free_port_detail::bound_to(port) == port) return port;
        }
    }
    return free_port_detail::bound_to(0);
}

// Whether something takes connections on that loopback port now.
inline bool port_listens(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool taken = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return taken;
}

}  // namespace zov::testing
