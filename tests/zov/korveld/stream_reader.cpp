/*
 * Opens one IPv4 connection to the daemon on the loopback interface, sends a single GET and
 * gathers whatever comes back in one growing buffer. Nothing is read in the background: bytes move
 * from the socket to received_ just while wait_for runs, which polls through read_some until the
 * text turns up, the stream ends or the deadline passes. closed_ is never reset, so waits after
 * the end search what is already there and return. last_wait turns the record of the latest wait
 * into a message.
 */
#include "tests/zov/korveld/stream_reader.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "tests/support/machine_load.h"
#include "tests/zov/korveld/http_client.h"

namespace korvel::testing {

StreamReader::StreamReader(std::uint16_t port, std::string_view target,
                           const std::vector<std::pair<std::string, std::string>>& headers) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    std::string request = request_text("GET", target, port, headers);
    // One send has to take the whole request; a short one counts as not connected. MSG_NOSIGNAL
    // makes a closed peer an error here instead of a signal that would end the test process.
    connected_ = connected_ &&
                 ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
}

StreamReader::~StreamReader() { ::close(fd_); }

bool StreamReader::wait_for(const std::string& text, std::size_t from, std::chrono::seconds deadline) {
    const auto began = std::chrono::steady_clock::now();
    const auto until = began + deadline;
    last_ = Wait{text, from, {}};
    while (received_.find(text, from) == std::string::npos && !closed_) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            // One last look at what came, without waiting: a test held up longer than the
            // bound (a machine that stalled) still sees bytes sent in time.
            read_some(0);
            break;
        }
        read_some(static_cast<int>(left.count()));
    }
    last_.lasted = std::chrono::steady_clock::now() - began;
    return received_.find(text, from) != std::string::npos;
}

std::string StreamReader::last_wait() const {
    constexpr std::size_t kShown = 400;
    const auto lasted = std::chrono::duration_cast<std::chrono::milliseconds>(last_.lasted);
    std::ostringstream text;
    text << "waited " << lasted.count() / 1000.0 << " s for \"" << last_.text << "\" after byte " << last_.from
         << " of the stream; " << (!connected_ ? "it never connected" : closed_ ? "the daemon closed it" : "it is still open")
         << "; " << received_.size() << " bytes came; " << machine_load();
    if (!received_.empty()) {
        const std::size_t shown = std::min(received_.size(), kShown);
        text << (shown < received_.size() ? ", the last of them:\n" : ":\n") << received_.substr(received_.size() - shown);
    }
    return text.str();
}

bool StreamReader::read_some(int timeout_ms) {
    pollfd entry{fd_, POLLIN, 0};
    // A timeout or an interrupted poll leaves closed_ unset, so wait_for goes on until its own
    // deadline.
    if (::poll(&entry, 1, timeout_ms) <= 0) return false;
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    // Zero is the peer's orderly end and a negative value an error; both end the stream for good.
    if (n <= 0) {
        closed_ = true;
        return false;
    }
    received_.append(chunk, static_cast<std::size_t>(n));
    return true;
}

}  // namespace korvel::testing
