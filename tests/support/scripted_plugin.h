#pragma once
// Plugins made on the real adapter whose answers a test scripts: the reply to any
// message but the status request, a fault, a gain, and a stage whose tick throws.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "korvel-host/plugin.h"
#include "korvel-plugin/adapter.h"

namespace zov::testing {

struct Script {
    std::string reply = "{}";
    std::optional<std::string> fault;
    double gain = 1.0;              // the stage's linear gain
    bool tick_throws = false;       // the stage's tick panics
    bool builds = true;             // a stage is built
    std::optional<std::string> preparation;  // the status's "stage_preparation"
    std::vector<std::string> heard; // every message but the status request
    std::vector<double> rates;      // the rate of every stage asked for
    // Runs after each message is heard, outside the scripts' lock: a test changes the
    // world (the reply, the plugin list) while the plugin is being told.
    std::function<void(const std::string& heard)> then;
};

inline std::mutex& script_mutex() {
    static std::mutex m;
    return m;
}
inline std::map<std::string, Script>& scripts() {
    static std::map<std::string, Script> s;
    return s;
}
inline Script& script(const std::string& id) {
    std::lock_guard lock(script_mutex());
    return scripts()[id];
}

// The scripts live as long as the test program: each case begins with every plugin
// unscripted, whatever a case run before it (in any order) left scripted.
struct ScriptsForgotten : ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        std::lock_guard lock(script_mutex());
        scripts().clear();
    }
};
inline const bool scripts_forgotten_each_case = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ScriptsForgotten);
    return true;
}();

template <const char* Id>
struct Scripted {
    static constexpr const char* id = Id;

    korvel_plugin::Answer handle(std::string_view request) {
        std::string reply;
        std::function<void(const std::string&)> then;
        {
            std::lock_guard lock(script_mutex());
            Script& s = scripts()[Id];
            s.heard.emplace_back(request);
            reply = s.reply;
            then = s.then;
        }
        if (then) then(std::string(request));
        return korvel_plugin::Answer::reply(reply);
    }
    std::optional<std::string> fault() {
        std::lock_guard lock(script_mutex());
        return scripts()[Id].fault;
    }
    std::optional<std::string> stage_preparation() {
        std::lock_guard lock(script_mutex());
        return scripts()[Id].preparation;
    }

    struct Stage {
        double gain;
        bool throws;
        void tick(double* frame, std::uint32_t channels) {
            if (throws) throw std::runtime_error("tick went wrong");
            for (std::uint32_t c = 0; c < channels; ++c) frame[c] *= gain;
        }
        void inherit(Stage&) {}
        std::uint32_t latency() const { return 0; }
        std::uint64_t history() const { return 0; }
    };
    std::unique_ptr<Stage> stage(std::uint32_t, double rate_hz) {
        std::lock_guard lock(script_mutex());
        Script& s = scripts()[Id];
        s.rates.push_back(rate_hz);
        if (!s.builds) return nullptr;
        return std::make_unique<Stage>(Stage{s.gain, s.tick_throws});
    }
};

inline constexpr char kTone[] = "tone";
inline constexpr char kWidener[] = "widener";
inline constexpr char kCrossfeed[] = "crossfeed";
inline constexpr char kPerDevice[] = "per-device";
inline constexpr char kLoudness[] = "loudness";
inline constexpr char kDacSync[] = "dac-sync";

template <const char* Id>
std::shared_ptr<korvel_host::Plugin> make_scripted(bool built_in = false) {
    static const korvel_host::Api table = korvel_plugin::table<Scripted<Id>>();
    return korvel_host::Plugin::make(table, Id, "1.0." + std::string(Id).substr(0, 1), "digest", built_in);
}

// A stereo stage of the plugin at 48 kHz, or null.
inline auto make_stage(korvel_host::Plugin& plugin) { return plugin.build(2, 48000.0); }

// Makes a stage of the plugin and runs one frame through it: a scripted throw in the
// tick then shows as the instance's panic.
inline void run_one_frame(korvel_host::Plugin& plugin) {
    auto stage = make_stage(plugin);
    if (!stage) return;
    double frame[2] = {0.1, 0.1};
    stage->tick(frame, 2);
}

}  // namespace zov::testing
