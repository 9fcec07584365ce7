#pragma once
// What the daemon's benchmarks against the real korveld share: its threads' run time,
// and a long-lived GET stream on loopback that the bench drains.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace korvel::bench {

// The summed run time of every thread of `pid` (the kernel's per-thread figures), in ns.
inline double run_ns(pid_t pid) {
    double total = 0.0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream stat(task.path() / "schedstat");
        double ns = 0.0;
        if (stat >> ns) total += ns;
    }
    return total;
}

// One GET of `target` on loopback whose answer streams; the owner reads `fd`.
class LoopbackStream {
public:
    // `headers`: more header lines, each ending in "\r\n"; with a "Host:" of their own
    // in place of the loopback one.
    LoopbackStream(std::uint16_t port, std::string_view target, std::string_view headers = {}) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
        const bool own_host = headers.find("Host:") != std::string_view::npos;
        const std::string request = "GET " + std::string(target) + " HTTP/1.1\r\n" +
                                    (own_host ? "" : "Host: 127.0.0.1:" + std::to_string(port) + "\r\n") +
                                    std::string(headers) + "\r\n";
        ok_ = ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
    }
    ~LoopbackStream() {
        if (fd_ >= 0) ::close(fd_);
    }
    LoopbackStream(const LoopbackStream&) = delete;
    LoopbackStream& operator=(const LoopbackStream&) = delete;
    int fd() const { return fd_; }
    bool ok() const { return ok_; }

private:
    int fd_ = -1;
    bool ok_ = false;
};

}  // namespace korvel::bench
