/*
 * Finds the offsets at which a recorded window lines up with the played samples, by correlating
 * the two through FFTs. Each correlation value is divided by the played energy under the window,
 * which makes it a gain, and local maxima above `floor` become the paths. The result is empty when
 * no offset leaves room for a whole window.
 */
#include "tests/platform/pipewire/sound_paths.h"

#include <fftw3.h>

#include <algorithm>
#include <complex>
#include <memory>

namespace korvel::testing {

SoundPaths sound_paths(const Recorder& r, std::size_t first, std::size_t count, const std::vector<float>& played,
                       std::int64_t from, std::int64_t to, double floor) {
    SoundPaths out;
    from = std::max<std::int64_t>(from, 0);
    // The last offset must leave `count` played frames: 10000 played and a window of 4800 cap `to`
    // at 5200. The signed casts let a short `played` go negative here and end at the next check.
    to = std::min<std::int64_t>(to, static_cast<std::int64_t>(played.size()) - static_cast<std::int64_t>(count));
    if (to <= from) return out;
    const std::size_t span = static_cast<std::size_t>(to - from) + count;
    std::size_t size = 1;
    while (size < span) size *= 2;
    // The circular correlation of the window against the played stretch equals the linear
    // one at every offset whose window ends inside the stretch.
    std::vector<double> heard(size, 0.0), said(size, 0.0), back(size);
    for (std::size_t i = 0; i < count; ++i) heard[i] = r.sample(first + i);
    for (std::size_t i = 0; i < span; ++i) said[i] = played[static_cast<std::size_t>(from) + i];
    std::vector<std::complex<double>> a(size / 2 + 1), b(size / 2 + 1);
    using Plan = std::unique_ptr<fftw_plan_s, decltype(&fftw_destroy_plan)>;
    const int n = static_cast<int>(size);
    Plan fa(fftw_plan_dft_r2c_1d(n, heard.data(), reinterpret_cast<fftw_complex*>(a.data()), FFTW_ESTIMATE), fftw_destroy_plan);
    Plan fb(fftw_plan_dft_r2c_1d(n, said.data(), reinterpret_cast<fftw_complex*>(b.data()), FFTW_ESTIMATE), fftw_destroy_plan);
    fftw_execute(fa.get());
    fftw_execute(fb.get());
    // Conjugating the window's spectrum makes this a correlation, not a convolution; FFTW does not
    // normalise, hence the division by `size`.
    for (std::size_t k = 0; k < a.size(); ++k) a[k] = std::conj(a[k]) * b[k] / static_cast<double>(size);
    Plan inverse(fftw_plan_dft_c2r_1d(n, reinterpret_cast<fftw_complex*>(a.data()), back.data(), FFTW_ESTIMATE),
                 fftw_destroy_plan);
    fftw_execute(inverse.get());
    // The played energy under the window at each offset, from running sums.
    std::vector<double> energy(span + 1, 0.0);
    for (std::size_t i = 0; i < span; ++i) energy[i + 1] = energy[i] + said[i] * said[i];
    const std::size_t offsets = static_cast<std::size_t>(to - from);
    const auto gain = [&](std::size_t k) {
        const double e = energy[k + count] - energy[k];
        // A window at half the played level correlates to 0.5 * e, so its gain is 0.5; silence
        // counts as 0.
        return e > 0 ? back[k] / e : 0.0;
    };
    for (std::size_t k = 0; k < offsets; ++k) {
        const double g = gain(k);
        // The uneven comparisons keep one entry of a flat top: of gains 0.3, 0.5, 0.5, 0.2 only
        // the second 0.5 passes.
        if (g <= floor || (k > 0 && gain(k - 1) > g) || (k + 1 < offsets && gain(k + 1) >= g)) continue;
        out.paths.emplace_back(from + static_cast<std::int64_t>(k), g);
        out.total += g;
    }
    std::sort(out.paths.begin(), out.paths.end(), [](auto& x, auto& y) { return x.second > y.second; });
    return out;
}

}  // namespace korvel::testing
