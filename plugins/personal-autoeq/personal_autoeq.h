#pragma once
// The "personal-autoeq" plugin: fits filter bands to a correction curve. It answers the
// "fit" message, sent for a room correction measured on the 1/24-octave grid and for a
// headphone's AutoEq correction with the listener's bass and tilt, with the fitted
// curve {"bands": [...], "global": 0}; its bands are peaking and shelf bands in the
// presets' band form. Every other message gets {}. It has no settings and never touches
// the sound.

#include <cstdint>
#include <memory>
#include <string_view>

#include "korvel-plugin/adapter.h"

namespace korvel_personal_autoeq {

class PersonalAutoEq {
public:
    static constexpr const char* id = "personal-autoeq";

    using Stage = korvel_plugin::NoStage;

    // Control thread.
    korvel_plugin::Answer handle(std::string_view request);
    std::unique_ptr<Stage> stage(std::uint32_t, double) const { return nullptr; }
};

}  // namespace korvel_personal_autoeq
