#pragma once
// What every variant of the host's test plugin shares (test_plugin.cpp says what each
// request does): its stage, its instance and their JSON, compiled once for all of them.
// Each library links its own copy, so its counts are its own.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvel-plugin/adapter.h"

namespace test_plugin {

extern std::atomic<int> instances_alive;
extern std::atomic<int> stages_alive;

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

    void tick(double* frame, std::uint32_t channels);
    void inherit(Stage& old) { ticks = old.ticks; }
    std::uint32_t latency() const { return 3; }
    std::uint64_t history() const { return history_frames; }
};

class Plugin {
public:
    using Stage = test_plugin::Stage;

    // `declared_db`: the maximum gain the "host" request declares; none: linear.
    explicit Plugin(std::optional<std::int64_t> declared_db);
    ~Plugin();

    korvel_plugin::Answer handle(std::string_view text);
    std::unique_ptr<Stage> stage(std::uint32_t channels, double rate_hz);
    std::unique_ptr<Stage> bands(std::string_view request, std::uint32_t channels, double rate_hz);

private:
    struct Settings;
    std::unique_ptr<Settings> settings_;
    const std::optional<std::int64_t> declared_db_;
    std::string last_bands_;
};

}  // namespace test_plugin
