// korveld on a private PipeWire that stops answering while a room measurement's capture
// start waits for the resting speakers to wake: the start holds only its own connection,
// and a write sent meanwhile is answered before it.
#include <sstream>

#include "tests/platform/pipewire/graph_log.h"
#include "tests/platform/pipewire/korveld_pipewire_fixture.h"

namespace korvel::testing {
namespace {

// Whether every connection korveld accepted on `port` has had all its bytes read: none
// of them holds a request korveld has not taken in. From the kernel's table of TCP
// sockets (hexadecimal "address:port" and "sent:received" queue lengths).
bool all_read(std::uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the header
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        if (!(fields >> slot >> local >> remote >> state >> queues)) continue;
        const auto colon = local.find(':');
        if (colon == std::string::npos || std::stoul(local.substr(colon + 1), nullptr, 16) != port) continue;
        if (state != "01") continue;  // established
        if (std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16) != 0) return false;
    }
    return true;
}

TEST_F(KorveldOnPipeWire, AWriteIsAnsweredWhileACaptureStartWaitsForTheOutputToWake) {
    start("flat", kSpeakers, true, {{kSpeakers, {{"name", "Test Speakers"}, {"kind", "speakers"}, {"correction", nullptr}}}});
    // Nothing plays: the speakers rest, and a capture start must wake them.
    ASSERT_TRUE(comes_true([&] { return graph_rests(); }, 30s)) << ::testing::PrintToString(node_states());
    // A start that comes before the daemon has followed the engine onto the speakers is
    // refused at once ("that output isn't the current one") and asked again: what is
    // checked is a start that waits.
    for (int attempt = 0;; ++attempt) {
        ASSERT_LT(attempt, 20) << daemon_->stderr_text();
        // The server stops answering, so the start cannot be granted until it goes on.
        ASSERT_TRUE(pw.pause_server(true));
        struct Resume {
            PrivatePipeWire& pw;
            ~Resume() { pw.pause_server(false); }
        } resume{pw};
        const std::uint64_t deadline = monotonic_ns() + 80'000'000ull;
        const json::Value capture{{"device", kSpeakers}, {"level_db", -60.0},  {"confirmed", true},
                                  {"renew", false},      {"capture_deadline_ns", std::to_string(deadline)}};
        HttpConnection starting(daemon_->port());
        ASSERT_TRUE(
            starting.send(request_text("POST", "/measure/stimulus", daemon_->port(), kJson, json::write(capture))));
        // korveld has taken the start in before the write is sent.
        ASSERT_TRUE(comes_true([&] { return all_read(daemon_->port()); }));
        const json::Value preset{{"id", "another" + std::to_string(attempt)}, {"name", "Another"}, {"auto_preamp", false},
                                 {"global", -1.0}, {"bands", json::Value::array()}};
        HttpConnection writing(daemon_->port());
        const auto saved = writing.exchange("POST", "/presets", kJson, json::write(preset));
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->status, 200) << saved->body;
        // The start still waits: answered only once the server goes on and the speakers play.
        if (const auto early = starting.read(0s)) {
            if (early->status == 409 && early->body.find("isn't the current one") != std::string::npos) continue;
            FAIL() << "the capture start was answered before the write: " << early->status << " " << early->body;
        }
        ASSERT_TRUE(pw.pause_server(false));
        const auto granted = starting.read();
        ASSERT_TRUE(granted);
        EXPECT_EQ(granted->status, 200) << granted->body << "\n" << daemon_->stderr_text();
        return;
    }
}

}  // namespace
}  // namespace korvel::testing
