/*
 * Turns a measured run into correction bands and prunes them. The wanted change goes to the
 * daemon, the returned bands pass the limits, and after a second run the boosts are judged by what
 * was measured. The baseline already contains the effect of the bands in force during it, so the
 * caller must hand the same previous bands to the fit and to the later judgement.
 */
#include "app/measurement/room_fit.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "app/measurement/measurement_error.h"
#include "app/store/curve_functions.h"

namespace korvel::app::room_fit {

namespace {

[[noreturn]] void refuse() { throw MeasurementError(MeasurementError::Kind::invalidFit); }

// The mean of the run over the grid points from 500 Hz to 2 kHz: the level the target
// is flat around.
double reference(const RoomRun& run) {
    const auto& f = RoomRun::frequencies();
    double sum = 0;
    int n = 0;
    for (std::size_t i = 0; i < f.size(); ++i)
        if (f[i] >= 500 && f[i] <= 2000) sum += run.db()[i], ++n;
    return sum / n;
}

std::vector<double> oneBand(const Band& band, const std::vector<double>& frequencies) {
    std::vector<double> out(frequencies.size(), 0.0);
    // The type is clamped before the cast because a plain cast would wrap: 265 would turn into 9,
    // a type the checks below accept.
    eq_band_response_db(static_cast<std::uint8_t>(std::clamp<std::int64_t>(band.type, 0, 255)), false,
                        frequencies.data(), out.data(), frequencies.size(), band.frequency, band.gain, band.bandwidth,
                        band.q.value_or(0), 48000.0);
    return out;
}

}  // namespace

double top(const std::optional<MicCalibration>& calibration) {
    return calibration ? std::min(10000.0, calibration->frequencies.back()) : 10000.0;
}

Request target(const RoomRun& baseline, const std::optional<MicCalibration>& calibration, double tilt,
               const std::vector<Band>& previous) {
    const auto& f = RoomRun::frequencies();
    const double limit = top(calibration), level = reference(baseline);
    const auto before = response(previous, f);
    Request out;
    for (std::size_t i = 0; i < f.size() && f[i] <= limit; ++i) {
        // The previous bands are added back, since the run was measured through them. With a tilt
        // of -0.5 near 4 kHz (two octaves up, -1 dB), an old cut of -3 dB and a level 2 dB above
        // the reference, -1 - 3 - 2 asks for -6 dB.
        const double wanted = tilt * std::log2(f[i] / 1000) + before[i] - (baseline.db()[i] - level);
        out.frequencies.push_back(f[i]);
        out.equalization.push_back(std::clamp(wanted, -12.0, 6.0));
    }
    return out;
}

Task<std::vector<Band>> fit(RoomRun baseline, std::optional<MicCalibration> calibration, double tilt, ZovClient client,
                            std::vector<Band> previous) {
    if (!std::isfinite(tilt) || std::abs(tilt) > 1) refuse();
    Request request = target(baseline, calibration, tilt, previous);
    auto reply = co_await client.revisioned<Reply, Request>("POST", "/measure/fit", std::move(request));
    if (reply.reply.global != 0) refuse();
    co_return safe(reply.reply.bands, baseline, top(calibration));
}

std::vector<Band> safe(const std::vector<Band>& bands, const RoomRun& baseline, double top) {
    if (!std::isfinite(top) || top < 30 || bands.size() > 20) refuse();
    const double limit = std::min(top, 10000.0);
    for (const Band& b : bands) {
        const bool shape = b.type == 0 || b.type == 9 || b.type == 10;
        const bool q = !b.q || (std::isfinite(*b.q) && *b.q >= 0.1 && *b.q <= 40);
        // A malformed band refuses the whole reply, while one merely outside the frequency range
        // is dropped further down.
        if (!std::isfinite(b.frequency) || !std::isfinite(b.gain) || !std::isfinite(b.bandwidth) || b.bandwidth < 0.05 ||
            b.bandwidth > 5 || !shape || !q || b.channels || b.bypass)
            refuse();
    }
    std::vector<Band> kept;
    for (Band b : bands) {
        if (b.frequency < 30 || b.frequency > limit) continue;
        b.gain = std::clamp(b.gain, -12.0, 6.0);
        kept.push_back(b);
    }
    // One null anywhere on the grid removes each boost, not just those near it.
    if (!baseline.nulls().empty()) std::erase_if(kept, [](const Band& b) { return b.gain > 0; });
    // The margin over 6 lets a lone +6 dB boost survive rounding. Each round drops one boost, so
    // the loop ends: two +4 dB boosts peaking at one frequency sum to 8, and the later one goes.
    while (peak(kept) > 6.000001) {
        auto last = std::find_if(kept.rbegin(), kept.rend(), [](const Band& b) { return b.gain > 0; });
        if (last == kept.rend()) break;
        // base() of a reverse iterator points one past its element, hence the step before it.
        kept.erase(std::next(last).base());
    }
    return kept;
}

std::vector<double> response(const std::vector<Band>& bands, const std::vector<double>& frequencies) {
    std::vector<double> sum(frequencies.size(), 0.0);
    for (const Band& band : bands) {
        if (band.bypass) continue;
        const auto one = oneBand(band, frequencies);
        for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += one[i];
    }
    return sum;
}

double peak(const std::vector<Band>& bands) {
    if (std::none_of(bands.begin(), bands.end(), [](const Band& b) { return b.gain > 0; })) return 0;
    std::vector<double> f;
    for (int j = 0; j <= 1610; ++j) f.push_back(std::min(30.0 * std::pow(2.0, j / 192.0), 10000.0));
    // The sweep has 192 steps an octave; the band centres join it so that a narrow peak between
    // two steps is met.
    for (const Band& b : bands) f.push_back(b.frequency);
    std::sort(f.begin(), f.end());
    const auto r = response(bands, f);
    double top = *std::max_element(r.begin(), r.end());
    auto at = [&](double x) { return response(bands, {x})[0]; };
    for (std::size_t l = 1; l + 1 < f.size(); ++l) {
        if (r[l] < r[l - 1] || r[l] < r[l + 1]) continue;
        double lo = std::log(f[l - 1]), hi = std::log(f[l + 1]);
        for (int round = 0; round < 24; ++round) {
            const double a = lo + (hi - lo) / 3, b = hi - (hi - lo) / 3;
            const double ra = at(std::exp(a)), rb = at(std::exp(b));
            // Each round cuts the bracket, in log frequency, to two thirds. The maximum takes in
            // both probes, so the result can't fall below the sampled one.
            top = std::max({top, ra, rb});
            if (ra < rb) lo = a;
            else hi = b;
        }
    }
    return top;
}

std::vector<Band> verified(const std::vector<Band>& bands, const RoomRun& baseline, const RoomRun& verification,
                           const std::vector<Band>& previous) {
    const auto& f = RoomRun::frequencies();
    const auto now = response(bands, f), before = response(previous, f);
    std::vector<double> expected(f.size()), measured(f.size());
    for (std::size_t i = 0; i < f.size(); ++i) {
        expected[i] = now[i] - before[i];
        measured[i] = verification.db()[i] - baseline.db()[i];
    }
    // Centring leaves only the shape, so a change in overall level between the runs counts neither
    // for nor against a boost.
    auto centre = [](std::vector<double>& v) {
        const double mean = std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
        for (double& x : v) x -= mean;
    };
    centre(expected);
    centre(measured);
    std::vector<Band> out;
    for (const Band& band : bands) {
        if (band.gain <= 0) {
            out.push_back(band);
            continue;
        }
        const auto own = oneBand(band, f);
        const double g = *std::max_element(own.begin(), own.end());
        bool agrees = g > 0;
        // The boost's region is where its own response reaches half its peak: for a +4 dB peak,
        // the points at 2 dB or more. A single point there can drop the band.
        for (std::size_t i = 0; agrees && i < f.size(); ++i)
            if (own[i] >= 0.5 * g && std::abs(measured[i] - expected[i]) > 2) agrees = false;
        if (agrees) out.push_back(band);
    }
    return out;
}

}  // namespace korvel::app::room_fit
