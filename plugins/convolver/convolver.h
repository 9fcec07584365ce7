#pragma once
// The "convolver" plugin: every channel convolved with an impulse response from a
// sound file, as recorded rooms, speaker corrections or headphone simulations come.
// Settings: {"enabled", "file": the impulse file's path, "name": shown by the
// application only}. A file with one channel serves every channel; with more, output
// channel c takes the file's channel c, wrapping round. A file at another rate is
// resampled to the stage's rate. The response is applied as it is, not normalised;
// the daemon measures what it adds and keeps the headroom for it.
//
// The file is opened and its header checked when the settings arrive: one that does not
// open, is not a sound file or breaks the bounds of impulse_file.h refuses the settings
// with the reason, while enabled. What a stage holds is bounded too, by what the audio
// thread can convolve in time at the stage's rate: its responses, once resampled, hold
// at most `most_held_samples(rate)` samples over all its channels, checked from the
// header before anything is read; past it the stage is not built and the status says
// why.
//
// Everything else runs on the plugin's own worker (preparation.h), never in a request:
// reading the samples, resampling them for a stage at another rate and partitioning
// them for the convolution, at the file's rate too. Until the responses for a rate are
// ready, a stage asked for at that rate plays the responses it played there before
// (none the first time: the sound passes dry), the status says the response is being
// prepared and carries "stage_preparation": "running"; the first status after they are
// ready carries "stage_preparation": "ready" (which the host counts as a change of the
// stage), and only after it do stages play them, each built from the prepared spectra
// with nothing left to compute. Samples that do not read (a file that ends early, a
// sample that is not finite) leave no stage, and the status says why. New settings drop
// a preparation still running.
// The stage delays the sound by one partition: 256 frames up to 48 kHz, 512 up to
// 96 kHz, 1024 above.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvel-plugin/adapter.h"
#include "plugins/convolver/impulse_file.h"
#include "plugins/convolver/preparation.h"
#include "plugins/effects/fir_stage.h"

namespace korvel_convolver {

// The samples a stage at `rate_hz` may hold over all its channels once its responses
// are resampled: 2 Mi up to 48 kHz (20 s of stereo there), and above it falling as the
// rate rises, 1 Mi at 96 kHz, 512 Ki at 192 kHz (1.4 s of stereo).
std::size_t most_held_samples(double rate_hz);

class Convolver {
public:
    static constexpr const char* id = "convolver";

    using Stage = korvel_effects::FirStage;

    korvel_plugin::Answer handle(std::string_view request);
    std::unique_ptr<Stage> stage(std::uint32_t channels, double rate_hz);
    // Why the last stage asked for was not built as asked, if so.
    std::optional<std::string> fault();
    // "running" while a stage plays stand-in responses, "ready" once after they are.
    std::optional<std::string> stage_preparation();

private:
    std::shared_ptr<ImpulseFile> file_;       // while enabled with a file
    std::uint64_t generation_ = 0;            // counts the impulses taken
    // The responses of the last stage built from prepared ones: what plays meanwhile.
    std::shared_ptr<const Responses> playing_;
    // The rates stand-ins were given for since the host last counted a change, with the
    // responses their stages need: at those rates stages stay stand-ins until the status
    // has said their responses are ready.
    std::vector<std::pair<double, std::size_t>> stood_in_;
    std::optional<std::string> fault_;
    Preparation preparation_;
};

}  // namespace korvel_convolver
