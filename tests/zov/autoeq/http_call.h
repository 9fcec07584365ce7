#pragma once
// One request to a loopback port and its whole answer: what a client of the daemon's
// local interface sends, with the headers its gate asks for.

#include <cstdint>
#include <string>

namespace zov::testing {

struct Answer {
    int status = 0;  // 0: no answer
    std::string body;
};

// "Host: 127.0.0.1:<port>", "Connection: close", and for a body "Content-Type:
// application/json". Reads until the server closes.
Answer http_call(std::uint16_t port, const std::string& method, const std::string& target,
                 const std::string& body = {});

}  // namespace zov::testing
