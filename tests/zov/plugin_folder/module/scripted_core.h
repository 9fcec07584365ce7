#pragma once
// What every scripted library shares (scripted_module.cpp says how its settings script
// it): its stage, its instance and their JSON, compiled once for all of them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "korvel-plugin/adapter.h"

namespace scripted {

struct Stage {
    double gain = 1.0;
    bool panics = false;
    // Once this file exists the tick throws (looked for every 4800 frames).
    std::string panic_file;
    std::uint64_t frames = 0;
    void tick(double* frame, std::uint32_t channels);
    void inherit(Stage&) {}
    std::uint32_t latency() const { return 0; }
    std::uint64_t history() const { return 0; }
};

class Plugin {
public:
    using Stage = scripted::Stage;

    Plugin();
    ~Plugin();

    korvel_plugin::Answer handle(std::string_view text);
    std::optional<std::string> fault();
    std::unique_ptr<Stage> stage(std::uint32_t channels, double rate_hz);

private:
    struct Settings;
    std::unique_ptr<Settings> settings_;
};

}  // namespace scripted
