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
// bounds of impulse_file.h) refuses the settings with the reason, while enabled.
// The stage delays the sound by one partition: 256 frames up to 48 kHz, 512 up to
// 96 kHz, 1024 above.

#include <cstdint>
#include <memory>
#include <optional>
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

    korvel_plugin::Answer handle(std::string_view request);
    std::unique_ptr<Stage> stage(std::uint32_t channels, double rate_hz) const;

private:
    std::optional<Impulse> impulse_;  // while enabled with a file
};

}  // namespace korvel_convolver
