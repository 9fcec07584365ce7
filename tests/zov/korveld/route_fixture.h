#pragma once
// A running korveld on loopback with its own data folder, and the calls route tests
// make of it. A test may write files into `data_` and call `start()` itself.

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "tests/support/memory_folder.h"
#include "tests/zov/korveld/daemon_process.h"
#include "tests/zov/korveld/http_client.h"

namespace korvel::testing {

// Stops every save of the state file in the data folder `data`, as a folder in the
// file's place does (a save goes around anything else in its way), until
// `unblock_saves` puts the file back.
inline void block_saves(const std::filesystem::path& data) {
    const std::filesystem::path file = data / "zov.json";
    if (std::filesystem::exists(file)) std::filesystem::rename(file, data / "zov.json.aside");
    std::filesystem::create_directory(file);
}
inline void unblock_saves(const std::filesystem::path& data) {
    const std::filesystem::path file = data / "zov.json";
    std::filesystem::remove(file);
    if (std::filesystem::exists(data / "zov.json.aside")) std::filesystem::rename(data / "zov.json.aside", file);
}

class DaemonRoutes : public ::testing::Test {
protected:
    DaemonRoutes() = default;
    // The data folder in memory, for cases where what the daemon saves is only read back
    // by it or by the test, never from a disk after a power cut.
    struct InMemory {};
    explicit DaemonRoutes(InMemory) : memory_(std::make_unique<MemoryFolder>()) {}

    // A korveld that did not start (which the start has said why) ends the case here: the
    // case's next steps would use it, and one crash would take every later case along.
    void start(const EnvChanges& env = {}) {
        daemon_ = DaemonProcess::start_listening(data_, {}, env);
        if (!daemon_) throw std::runtime_error("korveld did not start");
    }

    std::optional<HttpResponse> call(const std::string& method, const std::string& target, const std::string& body = {}) {
        HttpConnection connection(daemon_->port());
        if (body.empty()) return connection.exchange(method, target);
        return connection.exchange(method, target, {{"Content-Type", "application/json"}}, body);
    }
    json::Value get_json(const std::string& target) {
        auto reply = call("GET", target);
        return reply ? json::parse(reply->body) : json::Value();
    }
    std::uint64_t revision() { return get_json("/state")["revision"].get<std::uint64_t>(); }
    // The state file as the last acknowledged write left it.
    json::Value state_file() {
        auto text = read_file(data_ / "zov.json");
        return text ? json::parse(*text) : json::Value();
    }
    static std::string error_of(const HttpResponse& reply) {
        json::Value body = json::parse(reply.body);
        return body.is_object() && body.contains("error") ? body["error"].get<std::string>() : std::string();
    }

    TempFolder dir_;
    std::unique_ptr<MemoryFolder> memory_;
    const std::filesystem::path data_ = (memory_ ? memory_->path() : dir_.path()) / "data";
    std::unique_ptr<DaemonProcess> daemon_;
};

}  // namespace korvel::testing
