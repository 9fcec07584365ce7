/*
 * Turns a parsed fit message into the curve and band count that the fitter works on. Reading goes
 * in three steps: the members are pulled out under one try block, the numbers are then checked,
 * and the bass and tilt are finally summed into the curve's dB values. JSON errors are caught here
 * and come back as sentences, the same way as failed range checks, so the caller has a single
 * refusal path.
 */
#include "plugins/personal-autoeq/fit_request.h"

#include <cmath>

#include "base/json.h"
#include "eq-core/biquad.h"
#include "plugins/personal-autoeq/band_model.h"

namespace korvel_personal_autoeq {

namespace json = korvel::json;
namespace eq = korvel::eq;

namespace {

constexpr double kBassHz = 105.0;
constexpr double kBassQ = 0.7;
constexpr double kMaxBassDb = 12.0;
constexpr double kMaxTiltDb = 1.0;
constexpr double kMaxCorrectionDb = 40.0;

std::vector<double> numbers(const json::Value& message, const char* key) {
    const json::Value& list = json::need(message, key);
    if (!list.is_array()) {
        throw json::Error(std::string("invalid type: ") + std::string(json::kind_name(list)) + ", expected an array for `" +
                          key + "`");
    }
    std::vector<double> out;
    out.reserve(list.size());
    for (const json::Value& v : list) out.push_back(json::to_f64(v, key));
    return out;
}

}  // namespace

std::variant<FitRequest, std::string> read_fit(const json::Value& message) {
    FitRequest request;
    double bass = 0.0, tilt = 0.0;
    try {
        json::expect_object(message, "a fit request");
        request.curve.hz = numbers(message, "frequencies");
        request.curve.db = numbers(message, "equalization");
        bass = json::to_f64(json::need(message, "bass"), "bass");
        tilt = json::to_f64(json::need(message, "tilt"), "tilt");
        // An absent or null member keeps the default count, while an explicit 0 is accepted and
        // passed on as 0.
        if (const json::Value* bands = json::find(message, "bands"); bands != nullptr && !bands->is_null()) {
            const std::uint64_t n = json::to_u64(*bands, "bands");
            if (n > kMaxBands) return "bands must be from 0 to " + std::to_string(kMaxBands);
            request.bands = static_cast<std::size_t>(n);
        }
    } catch (const json::Error& e) {
        return std::string(e.what());
    }
    Curve& curve = request.curve;
    if (curve.hz.size() != curve.db.size()) return std::string("frequencies and equalization differ in length");
    if (curve.hz.size() < 2 || curve.hz.size() > kMaxPoints)
        return "a curve holds from 2 to " + std::to_string(kMaxPoints) + " points";
    for (std::size_t i = 0; i < curve.hz.size(); ++i) {
        const double f = curve.hz[i];
        if (!std::isfinite(f) || f <= 0.0 || f >= kRateHz / 2.0)
            return std::string("frequencies must lie above 0 Hz and below 24000 Hz");
        // Strict rise is required, so two equal neighbouring frequencies are refused as well as
        // falling ones.
        if (i > 0 && !(f > curve.hz[i - 1])) return std::string("frequencies must rise from point to point");
        if (!std::isfinite(curve.db[i]) || std::fabs(curve.db[i]) > kMaxCorrectionDb)
            return std::string("equalization values must lie from -40 to 40 dB");
    }
    if (!std::isfinite(bass) || std::fabs(bass) > kMaxBassDb) return std::string("bass must be from -12 to 12 dB");
    if (!std::isfinite(tilt) || std::fabs(tilt) > kMaxTiltDb)
        return std::string("tilt must be from -1 to 1 dB per octave");

    // Runs only after every check, because level_db and log2 need the positive, finite frequencies
    // established above. The 40 dB limit therefore applies to the correction alone, not to the
    // sum. The tilt is zero at 1000 Hz: with a tilt of 0.5, a point at 4000 Hz gains 0.5 * 2 = 1
    // dB and one at 250 Hz loses 1 dB.
    if (bass != 0.0 || tilt != 0.0) {
        eq::Band shelf;
        shelf.type = eq::BandType::LowShelf;
        shelf.frequency = kBassHz;
        shelf.gain = bass;
        shelf.q = kBassQ;
        shelf.bandwidth = eq::q_to_bandwidth(kBassQ);
        const std::vector<double> taste = level_db(std::span<const eq::Band>(&shelf, 1), curve.hz);
        for (std::size_t i = 0; i < curve.hz.size(); ++i)
            curve.db[i] += taste[i] + tilt * std::log2(curve.hz[i] / 1000.0);
    }
    return request;
}

}  // namespace korvel_personal_autoeq
