#pragma once
// The "convolver" plugin: every channel convolved with an impulse response from a
// sound file, as recorded rooms, speaker corrections or headphone simulations come.
// Settings: {"enabled", "file": the impulse file's path, "name": shown by the
// application only}. A file with one channel serves every channel; with more, output
// channel c takes the file's channel c, wrapping round. A file at another rate is
// resampled to the stage's rate. The response is applied as it is, not normalised;
// the daemon measures what it adds and keeps the headroom for it.
//
// The file is read when the settings arrive: one that does not read (or breaks the
// bounds of impulse_file.h) refuses the settings with the reason, while enabled. What a
// stage holds is bounded too: its responses, once resampled to the stage's rate, hold at
// most `kMostHeldSamples` samples over all its channels (20 s of stereo at 48 kHz, 5 s at
// 192 kHz), checked before anything is resampled; past it the stage is not built and the
// status says why.
// The stage delays the sound by one partition: 256 frames up to 48 kHz, 512 up to
// 96 kHz, 1024 above.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvel-plugin/adapter.h"
#include "plugins/convolver/impulse_file.h"
#include "plugins/effects/fir_stage.h"

namespace korvel_convolver {

class Convolver {
public:
    static constexpr const char* id = "convolver";

    using Stage = korvel_effects::FirStage;

    // The samples a stage may hold over all its channels once its responses are resampled.
    static constexpr std::size_t kMostHeldSamples = std::size_t(2) << 20;

    korvel_plugin::Answer handle(std::string_view request);
    std::unique_ptr<Stage> stage(std::uint32_t channels, double rate_hz) const;
    // Why the last stage asked for was not built, if it was refused.
    std::optional<std::string> fault();

private:
    std::optional<Impulse> impulse_;  // while enabled with a file
    mutable std::mutex fault_lock_;
    mutable std::optional<std::string> fault_;  // guarded by fault_lock_
};

}  // namespace korvel_convolver
