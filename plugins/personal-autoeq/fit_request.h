#pragma once
// The "fit" message: a correction curve ("frequencies" in Hz, "equalization" in dB), the
// listener's taste ("bass" in dB, "tilt" in dB per octave) and how many bands at most
// ("bands", 10 when absent or null). The curve to fit is the correction with the taste
// added: a low shelf of `bass` dB at 105 Hz and `tilt` dB per octave around 1 kHz.
//
// Any thread but the audio thread.

#include <cstddef>
#include <string>
#include <variant>

#include "base/json_fwd.h"
#include "plugins/personal-autoeq/fit.h"

namespace korvel_personal_autoeq {

inline constexpr std::size_t kDefaultBands = 10;
inline constexpr std::size_t kMaxBands = 20;
inline constexpr std::size_t kMaxPoints = 4096;

struct FitRequest {
    Curve curve;  // the correction with the taste added
    std::size_t bands = kDefaultBands;
};

// The request, or a sentence saying what is wrong with the message.
std::variant<FitRequest, std::string> read_fit(const korvel::json::Value& message);

}  // namespace korvel_personal_autoeq
