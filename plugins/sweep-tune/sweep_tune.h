#pragma once
// The "sweep-tune" plugin: drafts Sweep Tune fixes. It answers the drafting request
// {"type": "sweep_tune", "draft", "command", "base_bands", "max_hz"} with the new draft
// as one "sweep_tune_draft" action (the rules are in drafting.h); every other message
// gets {}. It has no settings and never touches the sound.

#include <cstdint>
#include <memory>
#include <string_view>

#include "korvel-plugin/adapter.h"

namespace korvel_sweep_tune {

class SweepTune {
public:
    static constexpr const char* id = "sweep-tune";

    using Stage = korvel_plugin::NoStage;

    // Control thread.
    korvel_plugin::Answer handle(std::string_view request);
    std::unique_ptr<Stage> stage(std::uint32_t, double) const { return nullptr; }
};

}  // namespace korvel_sweep_tune
