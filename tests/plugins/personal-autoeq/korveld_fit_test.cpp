// A room fit as the application asks for one: the real korveld with the
// "personal-autoeq" library installed in its data folder, POST /measure/fit with a
// measured correction on the 1/24-octave grid.

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "eq-core/band.h"

namespace eq = korvel::eq;
#include "tests/plugins/support/plugin_library.h"
#include "tests/zov/korveld/daemon_process.h"
#include "tests/zov/korveld/http_client.h"

namespace korvel::testing {
namespace {

TEST(KorveldRoomFit, AMeasuredCorrectionComesBackAsBands) {
    TempFolder dir;
    const std::filesystem::path data = dir.path() / "data";
    install_plugins(data, {{"personal-autoeq", PERSONAL_AUTOEQ_LIBRARY}});
    auto daemon = DaemonProcess::start_listening(data);
    ASSERT_TRUE(daemon);

    // A cut of 8 dB around 60 Hz and a lift of 3 dB around 2 kHz.
    json::Value frequencies = json::Value::array(), equalization = json::Value::array();
    for (int i = 0; i < 202; ++i) {
        const double hz = 30.0 * std::pow(2.0, i / 24.0);
        frequencies.push_back(hz);
        equalization.push_back(-8.0 * std::exp(-std::pow(std::log2(hz / 60.0) / 0.4, 2)) +
                               3.0 * std::exp(-std::pow(std::log2(hz / 2000.0) / 0.8, 2)));
    }
    HttpConnection http(daemon->port());
    auto reply = http.exchange("POST", "/measure/fit", {{"Content-Type", "application/json"}},
                               json::write(json::Value{{"frequencies", frequencies}, {"equalization", equalization}}));
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200) << reply->body << daemon->stderr_text();
    const json::Value fitted = json::parse(reply->body);
    EXPECT_EQ(fitted.at("global"), 0.0);
    ASSERT_FALSE(fitted.at("bands").empty());
    // The deepest cut sits at the cut's frequency, the largest lift at the lift's.
    const eq::Band* cut = nullptr;
    const eq::Band* lift = nullptr;
    std::vector<eq::Band> bands;
    for (const json::Value& b : fitted.at("bands")) bands.push_back(eq::band_from_json(b));
    for (const eq::Band& b : bands) {
        if (cut == nullptr || b.gain < cut->gain) cut = &b;
        if (lift == nullptr || b.gain > lift->gain) lift = &b;
    }
    EXPECT_NEAR(std::log2(cut->frequency / 60.0), 0.0, 0.2);
    EXPECT_NEAR(std::log2(lift->frequency / 2000.0), 0.0, 0.2);
    EXPECT_TRUE(daemon->stop());
}

}  // namespace
}  // namespace korvel::testing
