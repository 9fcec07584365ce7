// The engine's status and health objects byte for byte, for a table of values: what
// GET /state and the "status" events send the application and the phone page.

#include <gtest/gtest.h>

#include <limits>

#include "zov/engine/status.h"

namespace zov {
namespace {
namespace status_test {

using korvel::engine::Status;
using korvel::engine::VolumeRead;
namespace json = korvel::json;

// The largest finite double has to come back as 1.7976931348623157e308, so a writer that kept
// fewer digits would fail the comparison.
constexpr double kMax = std::numeric_limits<double>::max();
// 2^64 - 1 needs all of its twenty digits. A count that passed through a double on its way to the
// text would lose the last ones, because a double holds every whole number exactly only up to
// 2^53.
constexpr std::uint64_t kMaxCount = std::numeric_limits<std::uint64_t>::max();

TEST(EngineStatusObject, EveryMemberSetAndEachReading) {
    Status status;
    status.running = true;
    status.dac = true;
    status.clipped = kMaxCount;
    // Set but empty, and still expected as "" in the text: an empty string may not be treated as
    // an absent value.
    status.output_device = "";
    status.output_name = "Héadphones \"2\"";
    status.sample_rate = 0.0;
    status.available_rates = {8000, 384000.5};
    status.error = "no output";
    status.switch_notice = "switched";
    status.rate_note = "stays";
    status.output_held = "held";
    // Kept out of the object: the reading's bookkeeping.
    status.reading_seq = 7;
    status.reading_uid = "uid";
    status.handoff = 3;
    status.transport = 1;
    // Comparing one string for the whole object pins the sorted key order, the escaped quotes in
    // output_name and the decimal point kept on whole doubles such as 8000.0. volume_read was not
    // set above, so "fresh" is what a new Status starts with.
    EXPECT_EQ(json::write(status_json(status)),
              R"({"available_rates":[8000.0,384000.5],"clipped":18446744073709551615,"dac":true,)"
              R"("error":"no output","output_device":"","output_held":"held","output_name":"Héadphones \"2\"",)"
              R"("rate_note":"stays",)"
              R"("running":true,"sample_rate":0.0,"switch_notice":"switched","volume_read":"fresh"})");
    const struct {
        VolumeRead read;
        const char* text;
    } readings[] = {{VolumeRead::fresh, "fresh"}, {VolumeRead::stale, "stale"}, {VolumeRead::unread, "unread"}};
    // Each reading goes into an otherwise default Status, so at() also shows that volume_read is
    // present when nothing else has been set.
    for (const auto& r : readings) {
        Status read;
        read.volume_read = r.read;
        EXPECT_EQ(status_json(read).at("volume_read"), r.text);
    }
    // A level, when given, takes its place among the sorted keys whatever it holds.
    EXPECT_NE(json::write(status_json(status, json::Value::array())).find(R"("error":"no output","level":[],)"),
              std::string::npos);
}

TEST(EngineStatusObject, HealthBytes) {
    struct Case {
        EngineHealth health;
        const char* bytes;
    };
    // load_pct and load_max_pct are not set here because health_json derives them from the buffer
    // length: dsp_p99_ms of 2.0 in 8.0 ms gives 25.0, and dsp_max_ms of 4.0 in 8.0 ms gives 50.0.
    EngineHealth full;
    full.cycles = kMaxCount;
    full.late = 1;
    full.overloads = 2;
    full.restarts = 3;
    full.jumps = 4;
    full.stalls = 5;
    full.starts = 6;
    full.buffer_ms = 8.0;
    full.dsp_max_ms = 4.0;
    full.dsp_p99_ms = 2.0;
    // The peak stays out of both load figures, which are 25.0 and 50.0 in spite of this value.
    full.dsp_peak_ms = kMax;
    full.last_glitch = "late";
    full.rate_ppm = -0.5;
    full.rate_min_ppm = -kMax;
    full.rate_max_ppm = 0.0;
    full.measured_ppm = 1e-300;
    full.gap_p50_ms = 1.0;
    full.gap_p99_ms = 2.0;
    full.gap_max_ms = 3.0;
    full.tap_rate = 48000.0;
    // A value set to false is written as false, while the default EngineHealth below gives null
    // for the same key.
    full.converting = false;
    EngineHealth negative_buffer;
    // A length below zero is written as it stands, but no load is worked out from it: both
    // percentages are null, as they are when there is no buffer length.
    negative_buffer.buffer_ms = -1.0;
    negative_buffer.converting = true;
    const Case cases[] = {
        {EngineHealth{},
         R"({"buffer_ms":null,"converting":null,"cycles":0,"dsp_max_ms":0.0,"dsp_p99_ms":0.0,"dsp_peak_ms":0.0,)"
         R"("gap_max_ms":null,"gap_p50_ms":null,"gap_p99_ms":null,"jumps":0,"last_glitch":null,"late":0,)"
         R"("load_max_pct":null,"load_pct":null,"measured_ppm":null,"overloads":0,"rate_max_ppm":null,)"
         R"("rate_min_ppm":null,"rate_ppm":null,"restarts":0,"stalls":0,"starts":0,"tap_rate":null})"},
        {full,
         R"({"buffer_ms":8.0,"converting":false,"cycles":18446744073709551615,"dsp_max_ms":4.0,"dsp_p99_ms":2.0,)"
         R"("dsp_peak_ms":1.7976931348623157e308,"gap_max_ms":3.0,"gap_p50_ms":1.0,"gap_p99_ms":2.0,"jumps":4,)"
         R"("last_glitch":"late","late":1,"load_max_pct":50.0,"load_pct":25.0,"measured_ppm":1e-300,)"
         R"("overloads":2,"rate_max_ppm":0.0,"rate_min_ppm":-1.7976931348623157e308,"rate_ppm":-0.5,)"
         R"("restarts":3,"stalls":5,"starts":6,"tap_rate":48000.0})"},
        {negative_buffer,
         R"({"buffer_ms":-1.0,"converting":true,"cycles":0,"dsp_max_ms":0.0,"dsp_p99_ms":0.0,"dsp_peak_ms":0.0,)"
         R"("gap_max_ms":null,"gap_p50_ms":null,"gap_p99_ms":null,"jumps":0,"last_glitch":null,"late":0,)"
         R"("load_max_pct":null,"load_pct":null,"measured_ppm":null,"overloads":0,"rate_max_ppm":null,)"
         R"("rate_min_ppm":null,"rate_ppm":null,"restarts":0,"stalls":0,"starts":0,"tap_rate":null})"},
    };
    for (const Case& c : cases) EXPECT_EQ(json::write(health_json(c.health)), c.bytes);
}

}  // namespace status_test
}  // namespace
}  // namespace zov
