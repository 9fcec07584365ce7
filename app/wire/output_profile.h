#pragma once
// The daemon's view of one output device, as the state snapshot's "output" member and
// the reply of an output change carry it, with the list of outputs (GET /outputs) and
// the one change the application asks for at a time (POST /outputs/{uid}).

#include <array>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/json/keys.h"
#include "app/wire/preset.h"
#include "app/wire/volume.h"

namespace korvel::app {

enum class OutputKind { headphones, speakers };
inline constexpr std::array<OutputKind, 2> allOutputKinds = {OutputKind::headphones, OutputKind::speakers};

// What the "Keep full volume" switch shows for the current output: its position, and when
// it cannot be used, the full sentence that says why.
struct GainMovingToggle {
    bool on = false;
    std::optional<std::string> ineligible;
    bool operator==(const GainMovingToggle&) const = default;
};

struct OutputProfile {
    std::string uid;  // the device's unique identifier: the output's key everywhere
    std::optional<std::string> name;
    std::optional<OutputKind> kind;  // none while the user has not said
    std::optional<std::string> correction;  // the id of the preset that corrects it
    std::vector<std::string> gated;  // plugin ids held off on it because of its kind
    std::optional<bool> gainMoving;  // Keep full volume; none when not offered
    std::optional<std::string> gainMovingIneligible;
    bool operator==(const OutputProfile&) const = default;

    // Whether `preset` should be offered as this output's correction: an AutoEq
    // correction, while the output has none and the pair was not offered yet.
    bool offers(const Preset* preset, const std::set<std::string>& offered) const;
    // The switch for this output given the latest volume reading; none when the daemon
    // offers no switch or the reading says nothing of this device.
    std::optional<GainMovingToggle> gainMovingToggle(const std::optional<Volume>& reading) const;
};

// The key of an offered (output, preset) pair: the output's uid, a line feed, the id.
std::string offerKey(const std::string& outputUid, const std::string& presetId);

struct Outputs {
    std::optional<std::string> current;  // the uid the daemon plays on
    std::vector<OutputProfile> outputs;
    bool operator==(const Outputs&) const = default;
};

// One change of an output's settings: its body holds the one key of its case, a none
// kind or correction written as null ("clear").
struct OutputRequest {
    enum class Case { kind, correction, gainMoving };
    Case change = Case::kind;
    std::optional<OutputKind> kind;
    std::optional<std::string> correction;
    bool gainMoving = false;
    bool operator==(const OutputRequest&) const = default;

    static OutputRequest setKind(std::optional<OutputKind> k) { return {Case::kind, k, std::nullopt, false}; }
    static OutputRequest setCorrection(std::optional<std::string> id) {
        return {Case::correction, std::nullopt, std::move(id), false};
    }
    static OutputRequest setGainMoving(bool on) { return {Case::gainMoving, std::nullopt, std::nullopt, on}; }
};

}  // namespace korvel::app

namespace korvel::app::json {

template <>
struct EnumNames<OutputKind> {
    static constexpr std::array names = {std::pair{OutputKind::headphones, "headphones"},
                                         std::pair{OutputKind::speakers, "speakers"}};
};
KORVEL_APP_KEYS(OutputProfile,
    key("uid", &T::uid), key("name", &T::name), key("kind", &T::kind), key("correction", &T::correction),
    key("gated", &T::gated), key("gain_moving", &T::gainMoving),
    key("gain_moving_ineligible", &T::gainMovingIneligible));
KORVEL_APP_KEYS(Outputs, key("current", &T::current), key("outputs", &T::outputs));
template <>
struct Coding<OutputRequest> {
    static Value write(const OutputRequest& r, const Path& path);
};

// Their readers and writers are compiled once, in output_profile.cpp.
extern template struct RecordCoding<OutputProfile>;
extern template struct RecordCoding<Outputs>;

}  // namespace korvel::app::json
