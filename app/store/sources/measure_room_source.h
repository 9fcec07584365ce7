#pragma once
// `MeasureRoomSource`: what a Measure Room window reads of the store and what it drives:
// the one measurement session every such window shares (none while no room measurement
// is installed), the current output, whether a preset id is still listed, the
// microphones on offer and the defaults where microphone calibrations are kept. Made by
// the store; once the store is gone there is no output and every id counts as listed.
// Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/wire/output_profile.h"

namespace korvel::app {

class Defaults;
class MeasureRoomSession;

// A microphone the audio server offers: its uid and the name to show.
struct Microphone {
    std::string uid;
    std::string name;
    bool operator==(const Microphone&) const = default;
};

struct MeasureRoomSource {
    std::shared_ptr<MeasureRoomSession> session;
    std::function<std::optional<OutputProfile>()> output;
    std::function<bool(const std::string&)> listed;
    std::function<std::vector<Microphone>()> microphones;
    std::shared_ptr<Defaults> defaults;
    // The names of the apps playing now (what a stopped measurement may have heard).
    std::function<std::vector<std::string>()> playing;
};

}  // namespace korvel::app
