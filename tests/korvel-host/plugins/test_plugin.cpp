// A plugin library for the host's tests, built in several variants from this one source:
//   TEST_PLUGIN_ID    the table's id (default "good")
//   TEST_PLUGIN_ABI   the table's abi word; 1 and 2 leave poison after the shorter table
//   TEST_DECLARED_DB  declare this maximum gain in dB (default: linear, nothing declared)
//   TEST_NO_EXPORT    export no table at all
//   TEST_NULL_ENTRY   the table entry left null
//
// Requests: {"type":"configure","settings":{...}} with the members
//   gain_db        the stage's gain (default 0)
//   fail_after     ticks before the one that throws (absent: never)
//   stage_throws   text thrown while building a stage (absent: none)
//   no_stage       true: build no stage
//   nonlinear      true: the stage squares each sample, keeping its sign
//   echo_s         add a half-level echo this many seconds later (channel 0)
// {"type":"boom"} throws; {"type":"act"} and {"type":"noact"} answer with actions;
// {"type":"bad_json"} answers with text that is not JSON; {"type":"last_bands"}
// answers the last bands request; anything else is echoed as {"echo":request}.
// The stage multiplies by the gain, with latency 3 and history 7 frames; a bands stage
// multiplies by 2 ("matched") or 0.5 ("apply") and reports history 11.

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "korvel-plugin/adapter.h"

#ifndef TEST_PLUGIN_ID
#define TEST_PLUGIN_ID "good"
#endif
#ifndef TEST_PLUGIN_ABI
#define TEST_PLUGIN_ABI 3
#endif

namespace {

std::atomic<int> instances_alive{0};
std::atomic<int> stages_alive{0};

struct TestPlugin {
    static constexpr const char* id = TEST_PLUGIN_ID;

    struct Stage {
        double gain = 1.0;
        long fail_after = -1;
        long ticks = 0;
        std::uint64_t history_frames = 7;
        bool nonlinear = false;
        std::vector<double> echo;  // delay line of channel 0
        std::size_t echo_at = 0;

        Stage() { ++stages_alive; }
        ~Stage() { --stages_alive; }

        void tick(double* frame, std::uint32_t channels) {
            if (fail_after >= 0 && ticks == fail_after) {
                throw std::runtime_error("tick failed after " + std::to_string(ticks) + " frames");
            }
            ++ticks;
            for (std::uint32_t c = 0; c < channels; ++c) {
                frame[c] *= gain;
                if (nonlinear) frame[c] *= std::fabs(frame[c]);
            }
            if (!echo.empty() && channels > 0) {
                const double delayed = echo[echo_at];
                echo[echo_at] = frame[0];
                echo_at = (echo_at + 1) % echo.size();
                frame[0] += 0.5 * delayed;
            }
        }
        void inherit(Stage& old) { ticks = old.ticks; }
        std::uint32_t latency() const { return 3; }
        std::uint64_t history() const { return history_frames; }
    };

    nlohmann::json settings = nlohmann::json::object();
    std::string last_bands;

    TestPlugin() { ++instances_alive; }
    ~TestPlugin() { --instances_alive; }

    korvel_plugin::Answer handle(std::string_view text) {
        auto request = nlohmann::json::parse(text);
        const std::string type = request.value("type", "");
        if (type == "host") {
#ifdef TEST_DECLARED_DB
            nlohmann::json headroom = {{"linear", false}, {"max_gain_db", TEST_DECLARED_DB}};
#else
            nlohmann::json headroom = {{"linear", true}};
#endif
            return korvel_plugin::Answer::reply(nlohmann::json{{"headroom", headroom}}.dump());
        }
        if (type == "configure") {
            if (!request["settings"].is_object()) return korvel_plugin::Answer::error("settings must be an object");
            settings = request["settings"];
            return korvel_plugin::Answer::reply("{}");
        }
        if (type == "boom") throw std::runtime_error("kaboom");
        if (type == "act") return korvel_plugin::Answer::reply(R"({"actions":[{"type":"rebuild"}]})");
        if (type == "noact") return korvel_plugin::Answer::reply(R"({"actions":[]})");
        if (type == "bad_json") return korvel_plugin::Answer::reply("{not json");
        if (type == "refuse_object") return korvel_plugin::Answer::reply(R"({"error":{"code":7}})");
        if (type == "last_bands") return korvel_plugin::Answer::reply(nlohmann::json{{"request", last_bands}}.dump());
        return korvel_plugin::Answer::reply(nlohmann::json{{"echo", request}}.dump());
    }

    std::unique_ptr<Stage> stage(std::uint32_t, double rate_hz) {
        if (settings.contains("stage_throws")) throw std::runtime_error(settings["stage_throws"].get<std::string>());
        if (settings.value("no_stage", false)) return nullptr;
        auto s = std::make_unique<Stage>();
        s->gain = std::pow(10.0, settings.value("gain_db", 0.0) / 20.0);
        s->fail_after = settings.value("fail_after", -1L);
        s->nonlinear = settings.value("nonlinear", false);
        if (double echo_s = settings.value("echo_s", 0.0); echo_s > 0) {
            s->echo.assign(static_cast<std::size_t>(echo_s * rate_hz), 0.0);
        }
        return s;
    }

    std::unique_ptr<Stage> bands(std::string_view request, std::uint32_t, double) {
        last_bands = std::string(request);
        auto s = std::make_unique<Stage>();
        s->gain = nlohmann::json::parse(request).value("design", "") == "matched" ? 2.0 : 0.5;
        s->history_frames = 11;
        return s;
    }
};

[[noreturn]] void poisoned(const char* what) {
    std::fprintf(stderr, "the host read %s past the end of an ABI %d table\n", what, TEST_PLUGIN_ABI);
    std::abort();
}

korvel_stage* poison_bands(korvel_instance*, const std::uint8_t*, std::uint64_t, std::uint32_t, double) noexcept {
    poisoned("bands_new");
}

std::uint64_t poison_history(korvel_stage*) noexcept { poisoned("stage_history"); }

constexpr korvel_api make_table() {
    korvel_api table = korvel_plugin::table<TestPlugin>();
    table.abi = TEST_PLUGIN_ABI;
    // What lies after a shorter table: calling it ends the test run loudly.
    if (TEST_PLUGIN_ABI == 1) table.bands_new = &poison_bands;
    if (TEST_PLUGIN_ABI <= 2) table.stage_history = &poison_history;
#ifdef TEST_NULL_ENTRY
    table.TEST_NULL_ENTRY = nullptr;
#endif
    return table;
}

}  // namespace

#ifndef TEST_NO_EXPORT
namespace korvel_plugin_export {
extern "C" __attribute__((visibility("default"))) const korvel_api korvel_plugin = make_table();
}
#endif

extern "C" __attribute__((visibility("default"))) int korvel_test_instances_alive() { return instances_alive; }
extern "C" __attribute__((visibility("default"))) int korvel_test_stages_alive() { return stages_alive; }
