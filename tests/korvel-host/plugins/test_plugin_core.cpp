/*
 * Implements the behaviour behind the test libraries: a plugin that stores its settings as JSON
 * and builds stages from them, with faults that can be switched on. Configure replaces the stored
 * settings, and the next stage copies what it needs, so stages already built don't change. Two
 * global counters follow live objects, which lets the host's tests see what was destroyed.
 */
#include "tests/korvel-host/plugins/test_plugin_core.h"

#include <cmath>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace test_plugin {

std::atomic<int> instances_alive{0};
std::atomic<int> stages_alive{0};

void Stage::tick(double* frame, std::uint32_t channels) {
    // Checked before anything changes: with fail_after 3, ticks 0 to 2 pass and the fourth throws
    // with its frame untouched. The count then stands still, so further calls throw too. A
    // negative value turns this off.
    if (fail_after >= 0 && ticks == fail_after) {
        throw std::runtime_error("tick failed after " + std::to_string(ticks) + " frames");
    }
    ++ticks;
    for (std::uint32_t c = 0; c < channels; ++c) {
        frame[c] *= gain;
        // Applied after the gain, keeping the sign: -3 becomes -9.
        if (nonlinear) frame[c] *= std::fabs(frame[c]);
    }
    if (!echo.empty() && channels > 0) {
        // The buffer is a ring whose length is the delay in frames, so the slot is read before it
        // is overwritten. It stores the frame without the echo, which gives a single repeat and no
        // feedback.
        const double delayed = echo[echo_at];
        echo[echo_at] = frame[0];
        echo_at = (echo_at + 1) % echo.size();
        frame[0] += 0.5 * delayed;
    }
}

struct Plugin::Settings {
    nlohmann::json json = nlohmann::json::object();
};

Plugin::Plugin(std::optional<std::int64_t> declared_db) : settings_(std::make_unique<Settings>()), declared_db_(declared_db) {
    ++instances_alive;
}
// Defined where Settings is complete, as deleting the stored settings needs the full type.
Plugin::~Plugin() { --instances_alive; }

korvel_plugin::Answer Plugin::handle(std::string_view text) {
    auto request = nlohmann::json::parse(text);
    const std::string type = request.value("type", "");
    if (type == "host") {
        nlohmann::json headroom = {{"linear", true}};
        if (declared_db_) headroom = {{"linear", false}, {"max_gain_db", *declared_db_}};
        return korvel_plugin::Answer::reply(nlohmann::json{{"headroom", headroom}}.dump());
    }
    if (type == "configure") {
        if (!request["settings"].is_object()) return korvel_plugin::Answer::error("settings must be an object");
        // Replaces the whole object, so members left out fall back to their defaults.
        settings_->json = request["settings"];
        return korvel_plugin::Answer::reply("{}");
    }
    if (type == "boom") throw std::runtime_error("kaboom");
    if (type == "act") return korvel_plugin::Answer::reply(R"({"actions":[{"type":"rebuild"}]})");
    if (type == "noact") return korvel_plugin::Answer::reply(R"({"actions":[]})");
    if (type == "bad_json") return korvel_plugin::Answer::reply("{not json");
    if (type == "refuse_object") return korvel_plugin::Answer::reply(R"({"error":{"code":7}})");
    if (type == "last_bands") return korvel_plugin::Answer::reply(nlohmann::json{{"request", last_bands_}}.dump());
    return korvel_plugin::Answer::reply(nlohmann::json{{"echo", request}}.dump());
}

std::unique_ptr<Stage> Plugin::stage(std::uint32_t, double rate_hz) {
    const nlohmann::json& settings = settings_->json;
    // Tested first, so a text to throw wins over no_stage.
    if (settings.contains("stage_throws")) throw std::runtime_error(settings["stage_throws"].get<std::string>());
    if (settings.value("no_stage", false)) return nullptr;
    auto s = std::make_unique<Stage>();
    // Decibels to a factor: 0 gives 1, and 6.0206 gives about 2.
    s->gain = std::pow(10.0, settings.value("gain_db", 0.0) / 20.0);
    s->fail_after = settings.value("fail_after", -1L);
    s->nonlinear = settings.value("nonlinear", false);
    if (double echo_s = settings.value("echo_s", 0.0); echo_s > 0) {
        // Length in frames: 0.5 s at 48000 Hz makes 24000 slots, silent at first.
        s->echo.assign(static_cast<std::size_t>(echo_s * rate_hz), 0.0);
    }
    return s;
}

std::unique_ptr<Stage> Plugin::bands(std::string_view request, std::uint32_t, double) {
    // Kept before parsing, so last_bands can show even a request that fails to parse.
    last_bands_ = std::string(request);
    auto s = std::make_unique<Stage>();
    s->gain = nlohmann::json::parse(request).value("design", "") == "matched" ? 2.0 : 0.5;
    s->history_frames = 11;
    return s;
}

}  // namespace test_plugin
