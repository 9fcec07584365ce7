#pragma once
// The daemon's report on the audio engine and the current output: the "status" member of
// the GET /state reply and the whole "status" event.

#include <optional>
#include <string>
#include <vector>

#include "app/json/keys.h"
#include "app/wire/volume.h"

namespace korvel::app {

struct DeviceStatus {
    bool running = false;  // the audio engine runs
    std::optional<std::string> outputName;
    std::optional<double> sampleRate;  // Hz
    std::optional<std::string> error;
    std::optional<std::string> switchNotice;  // about a sample-rate switch
    std::optional<std::vector<double>> availableRates;  // Hz, in the daemon's order
    std::optional<bool> dac;  // the daemon may set the device's rate
    std::optional<OutputLevel> level;
    std::optional<VolumeRead> volumeRead;
    std::optional<std::string> rateNote;  // why the output stays at its rate for the track
    // The program that holds the output for itself (korvel's sound steps aside), in the
    // daemon's sentence naming it; none while the output is shared.
    std::optional<std::string> outputHeld;
    bool operator==(const DeviceStatus&) const = default;
};

}  // namespace korvel::app

namespace korvel::app::json {

KORVEL_APP_KEYS(DeviceStatus,
    key("running", &T::running), key("output_name", &T::outputName), key("sample_rate", &T::sampleRate),
    key("error", &T::error), key("switch_notice", &T::switchNotice), key("available_rates", &T::availableRates),
    key("dac", &T::dac), key("level", &T::level), key("volume_read", &T::volumeRead), key("rate_note", &T::rateNote),
    key("output_held", &T::outputHeld));

// Their readers and writers are compiled once, in device_status.cpp.
extern template struct RecordCoding<DeviceStatus>;

}  // namespace korvel::app::json
