#pragma once
// The application's end of the player bridge, scripted, against the real korveld.

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "tests/zov/korveld/daemon_process.h"
#include "tests/zov/korveld/http_client.h"
#include "tests/zov/korveld/stream_reader.h"

namespace korvel::testing {

// The application's end of the player bridge: it holds the stream, answers "set" and
// "append" with {"played": true} and "browse" with the page it was given, and keeps
// what it was told.
class ScriptedBridge {
public:
    // `answers`: the members answered to other commands, by event ("search", "login"...).
    ScriptedBridge(std::uint16_t port, json::Value page = json::Value::object(),
                   std::map<std::string, json::Value> answers = {})
        : port_(port), page_(std::move(page)), answers_(std::move(answers)), stream_(port, "/streaming/player?storefront=us") {
        reader_ = std::thread([this] { run(); });
    }
    ~ScriptedBridge() {
        stop_ = true;
        reader_.join();
    }
    // Only the bridge's own thread reads the stream.
    // Each command as "event data" with the data's "seq" left out.
    std::vector<std::string> told() {
        std::lock_guard lock(mutex_);
        return told_;
    }
    // Waits until `count` commands came.
    bool wait_told(std::size_t count) {
        return eventually([&] { return told().size() >= count; });
    }
    // The stream is attached once its first frame, the phones notice, came.
    bool attached() {
        return eventually([&] { return attached_.load(); });
    }

private:
    void run() {
        std::size_t at = 0;
        while (!stop_) {
            if (!stream_.wait_for("\n\n", at, std::chrono::seconds(1))) continue;
            const std::string& all = stream_.received();
            const std::size_t end = all.find("\n\n", at);
            const std::string frame = all.substr(at, end - at);
            at = end + 2;
            const auto event_at = frame.find("event: ");
            const auto data_at = frame.find("\ndata: ");
            if (event_at == std::string::npos || data_at == std::string::npos) continue;
            const std::string event = frame.substr(event_at + 7, data_at - event_at - 7);
            if (event == "phones") {
                attached_ = true;
                continue;
            }
            json::Value data = json::parse(frame.substr(data_at + 7));
            const json::Value seq = data.contains("seq") ? data["seq"] : json::Value();
            data.erase("seq");
            {
                std::lock_guard lock(mutex_);
                told_.push_back(event + " " + json::write(data));
            }
            if (seq.is_null()) continue;  // a notice, such as "logout"
            json::Value answer = {{"seq", seq}};
            if (event == "browse") {
                answer["browse"] = page_;
            } else if (auto it = answers_.find(event); it != answers_.end()) {
                answer.update(it->second);
            } else {
                answer["played"] = true;
            }
            HttpConnection connection(port_);
            connection.exchange("POST", "/streaming/player/result", {{"Content-Type", "application/json"}},
                                json::write(answer));
        }
    }

    std::uint16_t port_;
    json::Value page_;
    std::map<std::string, json::Value> answers_;
    StreamReader stream_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> attached_{false};
    std::mutex mutex_;
    std::vector<std::string> told_;
    std::thread reader_;
};

}  // namespace korvel::testing
