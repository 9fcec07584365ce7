#pragma once
// A raw reader of one long-lived stream (GET /events, GET /spectrum): sends the request
// and keeps every byte the daemon sends back, the response head included, exactly as
// it came.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/zov/korveld/daemon_process.h"

namespace korvel::testing {

class StreamReader {
public:
    // `headers` go with the request (a phone's Host and Cookie, say).
    StreamReader(std::uint16_t port, std::string_view target,
                 const std::vector<std::pair<std::string, std::string>>& headers = {});
    ~StreamReader();
    StreamReader(const StreamReader&) = delete;
    StreamReader& operator=(const StreamReader&) = delete;

    bool connected() const { return connected_; }
    // Reads until `text` has come after the read position `from`, or the deadline.
    bool wait_for(const std::string& text, std::size_t from = 0, std::chrono::seconds deadline = kDeadline);
    const std::string& received() const { return received_; }
    // What the last `wait_for` waited for and how long, whether the stream was still
    // open, and the end of what had come: a failed wait's message.
    std::string last_wait() const;

private:
    bool read_some(int timeout_ms);

    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;  // the daemon ended the stream (or a read failed)
    std::string received_;
    struct Wait {
        std::string text;
        std::size_t from = 0;
        std::chrono::steady_clock::duration lasted{};
    } last_;
};

}  // namespace korvel::testing
