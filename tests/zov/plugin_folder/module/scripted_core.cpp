/*
 * Settings sent as JSON decide how this test plugin behaves. Plugin::handle stores an accepted
 * configure object whole, and fault, stage and later messages read from it. A Stage takes its
 * values when it is made, so a configure changes only stages made afterwards.
 */
#include "tests/zov/plugin_folder/module/scripted_core.h"

#include <unistd.h>

#include <cmath>
#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace scripted {

void Stage::tick(double* frame, std::uint32_t channels) {
    // Frames are counted only while a file is named and nothing has panicked; at 48000 frames a
    // second that's one look every 0.1 s.
    if (!panics && !panic_file.empty() && ++frames % 4800 == 0) panics = ::access(panic_file.c_str(), F_OK) == 0;
    if (panics) throw std::runtime_error("the scripted tick broke");
    for (std::uint32_t c = 0; c < channels; ++c) frame[c] *= gain;
}

struct Plugin::Settings {
    nlohmann::json json = nlohmann::json::object();
};

Plugin::Plugin() : settings_(std::make_unique<Settings>()) {}
Plugin::~Plugin() = default;

korvel_plugin::Answer Plugin::handle(std::string_view text) {
    nlohmann::json& settings = settings_->json;
    const auto request = nlohmann::json::parse(text);
    const std::string type = request.value("type", "");
    // This runs before a configure is applied, so the message that first names a log isn't written
    // to it.
    if (settings.contains("log") && settings["log"].is_string()) {
        std::ofstream(settings["log"].get<std::string>(), std::ios::app) << text << "\n";
    }
    if (type == "host") return korvel_plugin::Answer::reply(R"({"headroom":{"linear":true}})");
    if (type == "configure") {
        const auto& next = request["settings"];
        if (!next.is_object()) return korvel_plugin::Answer::error("settings must be an object");
        if (next.contains("refuse")) return korvel_plugin::Answer::error(next["refuse"].get<std::string>());
        if (next.value("hang", false))
            for (;;) ::pause();
        settings = next;
        return korvel_plugin::Answer::reply("{}");
    }
    // Host and configure messages have returned by now, so a scripted reply for either is never
    // sent.
    if (settings.contains("replies") && settings["replies"].contains(type))
        return korvel_plugin::Answer::reply(settings["replies"][type].dump());
    return korvel_plugin::Answer::reply("{}");
}

std::optional<std::string> Plugin::fault() {
    nlohmann::json& settings = settings_->json;
    if (settings.contains("fault") && settings["fault"].is_string()) return settings["fault"].get<std::string>();
    return std::nullopt;
}

std::unique_ptr<Stage> Plugin::stage(std::uint32_t, double) {
    const nlohmann::json& settings = settings_->json;
    auto s = std::make_unique<Stage>();
    // A gain_db of -20 gives 10^-1, a factor of 0.1; the default 0 gives 1.
    s->gain = std::pow(10.0, settings.value("gain_db", 0.0) / 20.0);
    s->panics = settings.value("tick_panics", false);
    s->panic_file = settings.value("panic_file", "");
    return s;
}

}  // namespace scripted
