// A plugin library for the daemon's tests, built once per id (SCRIPTED_ID). Its
// settings script it:
//   "refuse"       text: a "configure" with these settings is refused with that text
//   "replies"      object: message type to the reply sent for that type
//   "fault"        text: the fault its status reports
//   "tick_panics"  true: its stage's tick throws, so its status reports a panic
//   "gain_db"      its stage's gain (default 0)
//   "log"          a file to which every message it hears is appended, one a line
//   "hang"         true: a "configure" with these settings never returns
// Any message without a scripted reply is answered {}. Built with
// SCRIPTED_HANG_LOADING its library never finishes loading, with SCRIPTED_HANG_CREATING
// its create entry never returns, and with SCRIPTED_CRASH_LOADING it crashes as it loads.

#include <unistd.h>

#include <csignal>

#include <cmath>
#include <fstream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "korvel-plugin/adapter.h"

#ifndef SCRIPTED_ID
#define SCRIPTED_ID "scripted"
#endif

namespace {

#if defined(SCRIPTED_HANG_LOADING) || defined(SCRIPTED_CRASH_LOADING)
__attribute__((constructor)) void loading() {
#ifdef SCRIPTED_HANG_LOADING
    for (;;) ::pause();
#else
    ::raise(SIGSEGV);
#endif
}
#endif

struct Scripted {
#ifdef SCRIPTED_HANG_CREATING
    Scripted() {
        for (;;) ::pause();
    }
#endif

    static constexpr const char* id = SCRIPTED_ID;

    struct Stage {
        double gain = 1.0;
        bool panics = false;
        void tick(double* frame, std::uint32_t channels) {
            if (panics) throw std::runtime_error("the scripted tick broke");
            for (std::uint32_t c = 0; c < channels; ++c) frame[c] *= gain;
        }
        void inherit(Stage&) {}
        std::uint32_t latency() const { return 0; }
        std::uint64_t history() const { return 0; }
    };

    nlohmann::json settings = nlohmann::json::object();

    korvel_plugin::Answer handle(std::string_view text) {
        const auto request = nlohmann::json::parse(text);
        const std::string type = request.value("type", "");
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
        if (settings.contains("replies") && settings["replies"].contains(type))
            return korvel_plugin::Answer::reply(settings["replies"][type].dump());
        return korvel_plugin::Answer::reply("{}");
    }

    std::optional<std::string> fault() {
        if (settings.contains("fault") && settings["fault"].is_string()) return settings["fault"].get<std::string>();
        return std::nullopt;
    }

    std::unique_ptr<Stage> stage(std::uint32_t, double) {
        auto s = std::make_unique<Stage>();
        s->gain = std::pow(10.0, settings.value("gain_db", 0.0) / 20.0);
        s->panics = settings.value("tick_panics", false);
        return s;
    }
};

}  // namespace

KORVEL_PLUGIN_EXPORT(Scripted)
