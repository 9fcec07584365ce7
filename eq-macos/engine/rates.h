#pragma once
// The sample rates a device offers, whether it counts as a DAC (an external interface
// whose rate can be set and that offers more than one; on PipeWire, whose rates are
// those its graph allows, whatever it allows), and the choice of the rate a device is
// switched to. Control threads only (never the IO thread).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "eq-macos/engine/device.h"
#include "platform/audio/server.h"

namespace korvel::engine {

// The standard rates in Hz, ascending.
inline constexpr std::array<double, 15> kStandardRates{8000,   11025,  16000,  22050,  32000,  44100,  48000, 88200,
                                                       96000,  176400, 192000, 352800, 384000, 705600, 768000};

// The device's ranges of nominal rates; {"read available sample rates", status}.
Result<std::vector<audio::Range>> available_rates(audio::Server& server, audio::ObjectId device);

// The rates the ranges offer, ascending and without repeats: each range gives its
// minimum when its maximum is not above it, and every standard rate it holds. A range
// whose minimum is not a number offers nothing (here and in `nearest_rate`).
std::vector<double> offered_rates(const std::vector<audio::Range>& ranges);

struct DeviceRates {
    std::vector<double> rates;  // empty when the ranges cannot be read
    bool dac = false;
    audio::Transport kind = audio::Transport::unknown;
    bool settable = false;  // the server lets its nominal rate be set
};
DeviceRates device_rates(audio::Server& server, audio::ObjectId device);

// What a sentence about a held rate names: the output, the audio server, the rate the
// output is at.
struct HoldNames {
    std::string output;
    std::string server;
    double now_hz = 0;
};
// Why an output stays where it is for a track at `asked_hz` when it would be switched
// to `nearest_hz` (none: not switched at all), as one sentence that says what the user
// can change; none when the output follows the track or is at its rate already. In
// order: an output that is not an external interface (or that korvel cannot tell is
// one), a rate the server does not let be set, then rates the output or the server does
// not offer (PipeWire's allowed rates, named where they are set).
std::optional<std::string> rate_hold(const DeviceRates& rates, const HoldNames& names, double asked_hz,
                                     std::optional<double> nearest_hz);
// A rate in kHz as the user reads it ("44.1 kHz").
std::string khz_text(double rate_hz);

// The offered rate nearest to `rate_hz` (the first range wins a tie); none for no ranges.
std::optional<double> nearest_rate(const std::vector<audio::Range>& ranges, double rate_hz);

struct RateToSet {
    bool set = false;               // the device must be switched to `nearest`
    std::optional<double> nearest;  // none when there are no ranges or another process hogs the device
};
// Whether a device at `nominal_hz`, hogged by `hog_pid` (-1: free), must be switched
// for `asked_hz`; a device another process hogs is left alone.
RateToSet rate_to_set(const std::vector<audio::Range>& ranges, std::int32_t hog_pid, std::int32_t own_pid,
                      double nominal_hz, double asked_hz);

// A rate in its shortest exact decimal form (44100, 88200.5).
std::string rate_text(double rate_hz);
// The lines of a switch of an output's rate: starting it (from `now_hz` to
// `target_hz`), the rate set after `ms` milliseconds, and the write that failed.
std::string switching_line(Transport kind, audio::ObjectId device, double now_hz, double target_hz,
                           double asked_hz, bool hushed);
std::string rate_set_line(Transport kind, double target_hz, std::int64_t ms);
std::string rate_failed_line(Transport kind, double target_hz, const Error& failure);

// The default output's nominal rate; none on any failure.
std::optional<double> output_rate(audio::Server& server);

}  // namespace korvel::engine
