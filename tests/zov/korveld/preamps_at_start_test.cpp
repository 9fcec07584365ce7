// The real korveld's first GET /presets, asked right after the listening line: every
// automatic preamp is the one its bands give, whatever "global" the file held (a file
// edited by hand, or by an older build), and the built-in presets read theirs.

#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "base/json.h"
#include "tests/zov/korveld/daemon_process.h"
#include "tests/zov/korveld/http_client.h"

namespace korvel::testing {
namespace {
namespace preamps_at_start_test {

namespace fs = std::filesystem;

// A parametric preset of one bell at 1 kHz, Q 1, with the automatic preamp on and the
// file's global set by hand.
json::Value bell(const std::string& id, double gain_db, double global_db) {
    return {{"id", id},
            {"name", id},
            {"kind", "parametric"},
            {"auto_preamp", true},
            {"global", global_db},
            {"bands", json::Value::array({{{"type", 0}, {"bypass", false}, {"frequency", 1000.0}, {"gain", gain_db},
                                           {"bandwidth", 1.0}, {"q", 1.0}}})}};
}

TEST(PreampsAtStart, TheFirstListServesEveryAutomaticPreampResolved) {
    TempFolder dir;
    const fs::path data = dir.path() / "data";
    fs::create_directories(data);
    // A bell's peak is its gain at its centre: the preamp is that peak negated, never
    // positive and never under -24 dB.
    const std::map<std::string, double> expected = {
        {"boost-6", -6.0},
        {"boost-30", -24.0},
        {"cut-6", 0.0},
        // The built-in presets whose peak lies between the probe frequencies.
        {"parametric-bright", -3.0},
        {"parametric-warm", -2.5},
        {"parametric-air", -3.0},
        {"parametric-jazz-classical", -1.5},
    };
    const json::Value store = {{"enabled", true},
                               {"selected", "boost-6"},
                               {"presets", json::Value::array({bell("boost-6", 6.0, 5.0), bell("boost-30", 30.0, 5.0),
                                                               bell("cut-6", -6.0, 5.0)})}};
    write_file(data / "zov.json", json::write_pretty(store));
    auto daemon = DaemonProcess::start_listening(data);
    ASSERT_TRUE(daemon);
    HttpConnection connection(daemon->port());
    auto reply = connection.exchange("GET", "/presets");
    ASSERT_TRUE(reply && reply->status == 200);
    std::map<std::string, double> served;
    for (const json::Value& p : json::parse(reply->body))
        if (expected.count(p["id"].get<std::string>()) != 0) served[p["id"].get<std::string>()] = p["global"].get<double>();
    EXPECT_EQ(served, expected);
    // A write keeps no trace in the file of how a preamp was resolved.
    auto written = connection.exchange("POST", "/enabled", {{"Content-Type", "application/json"}}, R"({"enabled":false})");
    ASSERT_TRUE(written && written->status == 200);
    const std::string file = read_file(data / "zov.json").value_or("");
    EXPECT_EQ(file.find("auto_preamp_hash"), std::string::npos);
    EXPECT_EQ(file.find("auto_preamp_rate_hz"), std::string::npos);
}

}  // namespace preamps_at_start_test
}  // namespace
}  // namespace korvel::testing
