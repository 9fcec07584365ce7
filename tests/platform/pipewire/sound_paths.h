#pragma once
// The paths by which a played sound reaches a recording: the recording cross-correlated
// with what was played (white noise, so that each path shows as one sharp peak at its
// delay, its height the path's gain). One stream carried to the speakers by two paths
// shows as two peaks, or, where both take the same time, as one too high.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "tests/platform/pipewire/test_streams.h"

namespace korvel::testing {

struct SoundPaths {
    // Each path's offset into the played sound (frame `first` of the recording holds the
    // played frame `first - ...` as offset + 0) and its gain, the strongest first.
    std::vector<std::pair<std::int64_t, double>> paths;
    double total = 0;  // the paths' gains summed
};

// The paths by which `played` reaches the left channel's frames [first, first + count)
// of `r`, at offsets [from, to) into `played` (the recording's frame first + i holding
// played[offset + i]); only paths of a gain over `floor`.
SoundPaths sound_paths(const Recorder& r, std::size_t first, std::size_t count, const std::vector<float>& played,
                       std::int64_t from, std::int64_t to, double floor = 0.12);

}  // namespace korvel::testing
