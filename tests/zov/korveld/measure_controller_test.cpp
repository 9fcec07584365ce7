// A phone drives a room measurement through the real korveld: a paired phone (a test
// client on the remote's plain listener) reads the controller's state, starts a run and
// keeps it with heartbeats; the desktop application (a test client on the local interface)
// polls for the command, starts the test signal under the phone's authorisation and
// reports. The phone may not poll or report in the computer's place, and a phone that stops
// its heartbeats loses the run at the authorisation's end.

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "tests/zov/korveld/daemon_process.h"
#include "tests/zov/korveld/http_client.h"

namespace korvel::testing {
namespace {
namespace measure_controller_test {

using namespace std::chrono_literals;
using Headers = std::vector<std::pair<std::string, std::string>>;
const Headers kJson = {{"Content-Type", "application/json"}};
const std::string kToken = "00112233445566778899aabbccddeeff";

class MeasureController : public ::testing::Test {
protected:
    void SetUp() override {
        json::Value world{{"devices", json::Value::array({{{"uid", "speakers"}, {"name", "Speakers"}, {"rate", 48000.0},
                                                           {"volume", "none"}}})},
                          {"processes", json::Value::array()}};
        write_file(dir_.path() / "world.json", json::write(world));
        std::filesystem::create_directories(data_);
        write_file(data_ / "zov.json",
                   R"({"enabled": true, "selected": "flat", "advanced": {"matched": false, "level_match": false, "volume": "auto"},)"
                   R"( "plugins": {"zov.outputs": {"speakers": {"name": "Speakers", "kind": "speakers", "correction": null}}},)"
                   R"( "presets": [{"id": "flat", "name": "Flat", "auto_preamp": true, "global": 0.0, "bands": []}]})");
        daemon_ = DaemonProcess::start({"--port", "0", "--data", data_.string(), "--remote", "127.0.0.1:0"},
                                       {{"KORVEL_AUDIO_WORLD", (dir_.path() / "world.json").string()}});
        ASSERT_TRUE(daemon_ && daemon_->wait_listening()) << (daemon_ ? daemon_->not_listening() : "");
        // The engine plays on the speakers once a plain test signal starts.
        ASSERT_TRUE(eventually([&] {
            return mac("POST", "/measure/stimulus", R"({"device": "speakers", "level_db": -30, "confirmed": true})").first == 200;
        })) << daemon_->stderr_text();
        ASSERT_EQ(mac("POST", "/measure/stop", "{}").first, 200);

        auto on = mac("POST", "/remote", R"({"enabled": true})");
        ASSERT_EQ(on.first, 200) << json::write(on.second);
        remote_port_ = on.second["port"].get<std::uint16_t>();
        host_ = "127.0.0.1:" + std::to_string(remote_port_);
        const std::string code = mac("POST", "/remote/pairing/open", "{}").second["code"].get<std::string>();
        HttpConnection phone(remote_port_);
        auto paired = phone.exchange("POST", "/pair",
                                     {{"Host", host_}, {"Origin", "http://" + host_}, {"Content-Type", "application/json"}},
                                     R"({"code": ")" + code + R"("})");
        ASSERT_TRUE(paired && paired->status == 200) << (paired ? paired->body : "");
        const std::string set_cookie = paired->header("Set-Cookie");
        cookie_ = set_cookie.substr(0, set_cookie.find(';'));
    }

    static std::pair<int, json::Value> answer(const std::optional<HttpResponse>& reply) {
        if (!reply) return {0, json::Value()};
        return {reply->status, reply->body.empty() ? json::Value() : json::parse(reply->body)};
    }
    std::pair<int, json::Value> mac(const std::string& method, const std::string& target, const std::string& body = {}) {
        HttpConnection http(daemon_->port());
        return answer(body.empty() ? http.exchange(method, target) : http.exchange(method, target, kJson, body));
    }
    std::pair<int, json::Value> phone(const std::string& method, const std::string& target, const std::string& body = {}) {
        HttpConnection http(remote_port_);
        Headers headers = {{"Host", host_}, {"Cookie", cookie_}};
        if (!body.empty()) {
            headers.emplace_back("Content-Type", "application/json");
            headers.emplace_back("Origin", "http://" + host_);
        }
        return answer(http.exchange(method, target, headers, body));
    }
    // The desktop application's report of `phase` for the command it serves.
    std::pair<int, json::Value> report(std::uint64_t generation, std::uint64_t sequence, const std::string& phase) {
        json::Value r{{"generation", generation}, {"sequence", sequence}, {"phase", phase}, {"progress", 0.5},
                      {"level_db", -40.0}, {"inputs", json::Value::array({{{"uid", "mic-1"}, {"name", "Microphone"}, {"calibrated", true}}})},
                      {"result", nullptr}, {"restoration_needed", false}, {"stop_failed", false}, {"error", nullptr}};
        return mac("POST", "/measure/controller/report", json::write(r));
    }

    TempFolder dir_;
    const std::filesystem::path data_ = dir_.path() / "data";
    std::unique_ptr<DaemonProcess> daemon_;
    std::uint16_t remote_port_ = 0;
    std::string host_, cookie_;
};

TEST_F(MeasureController, APhoneStartsARunTheMacCarriesOutAndMissedHeartbeatsEndIt) {
    // The phone sees the controller; the computer's routes are not the phone's.
    auto state = phone("GET", "/measure/controller");
    ASSERT_EQ(state.first, 200) << json::write(state.second);
    EXPECT_EQ(state.second["phase"], "idle");
    EXPECT_EQ(phone("GET", "/measure/controller/next").first, 404);
    EXPECT_EQ(phone("POST", "/measure/controller/report", "{}").first, 404);

    // The computer polls and offers its microphone.
    auto next = mac("GET", "/measure/controller/next");
    ASSERT_EQ(next.first, 200);
    EXPECT_TRUE(next.second["command"].is_null());
    ASSERT_EQ(report(0, 1, "idle").first, 200);

    // The phone starts a run with the microphone.
    state = phone("GET", "/measure/controller");
    EXPECT_EQ(state.second["available"], true);
    json::Value start{{"action", "start"}, {"confirmed", true}, {"input_uid", "mic-1"}, {"revision", state.second["revision"]},
                      {"one_click", false}, {"authorization", kToken}};
    auto started = phone("POST", "/measure/controller", json::write(start));
    ASSERT_EQ(started.first, 200) << json::write(started.second);
    EXPECT_EQ(started.second["phase"], "starting");
    const std::uint64_t generation = started.second["generation"].get<std::uint64_t>();

    // The computer fetches the command once and plays the test signal for the phone's run: a
    // capture lease that the phone's authorisation bounds.
    next = mac("GET", "/measure/controller/next");
    ASSERT_EQ(next.second["command"]["action"], "start");
    EXPECT_EQ(next.second["command"]["generation"], generation);
    EXPECT_TRUE(mac("GET", "/measure/controller/next").second["command"].is_null());
    auto played = mac("POST", "/measure/stimulus",
                      R"({"device": "speakers", "level_db": -30, "confirmed": true, "controller_generation": )" +
                          std::to_string(generation) + "}");
    ASSERT_EQ(played.first, 200) << json::write(played.second);
    EXPECT_EQ(played.second["lease_ms"], 80);
    // Another generation is not the phone's run.
    auto other = mac("POST", "/measure/stimulus",
                     R"({"device": "speakers", "level_db": -30, "confirmed": true, "controller_generation": )" +
                         std::to_string(generation + 1) + "}");
    EXPECT_EQ(other.first, 409);
    EXPECT_EQ(other.second["error"], "The phone measurement was stopped or disconnected.");

    ASSERT_EQ(report(generation, 1, "measuring").first, 200);
    auto beat = phone("POST", "/measure/controller/heartbeat",
                      json::write(json::Value{{"generation", generation}, {"authorization", kToken}}));
    ASSERT_EQ(beat.first, 200) << json::write(beat.second);
    EXPECT_EQ(beat.second["phase"], "measuring");

    // No more heartbeats: three seconds on, the next look at the controller stops the
    // run. The computer keeps polling meanwhile.
    bool expired = false;
    for (int i = 0; i < 100 && !expired; ++i) {
        std::this_thread::sleep_for(200ms);
        next = mac("GET", "/measure/controller/next");
        expired = next.second["command"].is_object();
    }
    ASSERT_TRUE(expired) << "the run never expired";
    EXPECT_EQ(next.second["command"]["action"], "stop");
    EXPECT_EQ(next.second["command"]["confirmed"], false);
    state = phone("GET", "/measure/controller");
    EXPECT_EQ(state.second["phase"], "stopping");
    EXPECT_EQ(state.second["error"], "Phone authorisation expired after three seconds without a heartbeat.");
    beat = phone("POST", "/measure/controller/heartbeat",
                 json::write(json::Value{{"generation", generation}, {"authorization", kToken}}));
    EXPECT_EQ(beat.first, 409);
    EXPECT_EQ(beat.second["error"], "This phone no longer owns an active measurement.");

    // The phone may always stop.
    auto stopped = phone("POST", "/measure/controller/stop", "{}");
    ASSERT_EQ(stopped.first, 200) << json::write(stopped.second);
    EXPECT_EQ(stopped.second["phase"], "stopping");
}

}  // namespace measure_controller_test
}  // namespace
}  // namespace korvel::testing
