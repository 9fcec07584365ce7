/*
 * Rates a room result in one pass: the score starts from whether the microphone was calibrated,
 * loses points for a low level, runs that disagree and deep nulls, and is held to 0..100 at the
 * end.
 */
#include "app/measurement/room_confidence.h"

#include <algorithm>
#include <cmath>

namespace korvel::app {

RoomConfidence::RoomConfidence(const RoomRun& baseline, const std::optional<RoomRun>& verification, bool calibrated) {
    score = calibrated ? 100 : 70;
    if (!calibrated) reasons.emplace_back("No microphone calibration");
    // The quieter run counts: levels of -50 and -65 dB give -65, which costs 30 points.
    const double level = verification ? std::min(baseline.levelDB(), verification->levelDB()) : baseline.levelDB();
    if (level < -60) {
        reasons.emplace_back("Microphone level is low");
        score -= 30;
    }
    if (verification) {
        const auto& a = baseline.db();
        const auto& b = verification->db();
        const auto n = static_cast<double>(a.size());
        double mean = 0;
        // The mean difference is taken out first, so a second run 5 dB louder throughout has a
        // spread of 0 and still agrees.
        for (std::size_t i = 0; i < a.size(); ++i) mean += b[i] - a[i];
        mean /= n;
        double spread = 0;
        for (std::size_t i = 0; i < a.size(); ++i) spread += std::pow(b[i] - a[i] - mean, 2);
        if (std::sqrt(spread / n) > 6) {
            reasons.emplace_back("Runs disagree");
            score -= 60;
        }
    } else {
        reasons.emplace_back("A second, verification run is required");
    }
    if (!baseline.nulls().empty()) {
        reasons.emplace_back("Deep nulls were left unboosted");
        score -= 10;
    }
    score = std::clamp(score, 0, 100);
    verified = verification.has_value();
}

}  // namespace korvel::app
