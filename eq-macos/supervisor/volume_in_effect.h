#pragma once
// Which volume reading of the output the reconcile puts into the status: a new
// reading, the last one when reading failed, or none; and the lines it writes when
// the output changes or its volume cannot be read.
//
// Threads: the supervisor thread (the reconcile).

#include <cstdint>
#include <optional>
#include <string>

#include "eq-macos/engine/device.h"
#include "eq-macos/supervisor/engine_work.h"
#include "eq-macos/supervisor/status.h"
#include "eq-macos/volume/volume.h"

namespace korvel::engine {

struct VolumeInEffect {
    std::optional<Volume> volume;
    VolumeRead volume_read = VolumeRead::unread;
    // A volume is in effect and the device can set it: the output sets its own
    // volume, and the software level steps aside unless it is forced.
    bool settable = false;
};

// A new reading is in effect (fresh, none when the device has no dB volume); after
// a failed reading the previous status's volume of the same output stays (stale);
// otherwise nothing is known (unread).
VolumeInEffect volume_in_effect(const Observation& observed, const Status& previous);

// "korvel audio: reading the USB output's volume dB (element 1) failed: status -50",
// with the status as four characters in quotes when they are all printable.
std::string failed_line(const char* operation, Transport transport, const volume::Failure& failure);

// The "output" and "read" lines of one reconcile, each at most once a second.
void output_and_volume_lines(const Observation& observed, const Status& previous,
                             const VolumeInEffect& effect);

}  // namespace korvel::engine
