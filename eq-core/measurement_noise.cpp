#include "eq-core/measurement_noise.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <mutex>
#include <numbers>

#include "eq-core/fftw_planner.h"

namespace korvel::eq::measurement_noise {
namespace {

constexpr double kLowestHz = 15.0;
constexpr double kHighestHz = 18000.0;
// The phases are chosen at this rate, where every line exists, and used at every rate.
constexpr double kDesignRate = 48000.0;
// Clipping at this many RMS and restoring the lines' powers, this many times, lowers
// the noise's peaks to about 6 dB above its RMS.
constexpr double kClipRms = 1.8;
constexpr int kRounds = 8;

using Complex = std::complex<double>;

// One real FFT of any length, either way.
class Transform {
public:
    Transform(std::size_t length, bool inverse) : length_(length) {
        thread_safe_fftw();
        real_ = fftw_alloc_real(length);
        spectrum_ = fftw_alloc_complex(length / 2 + 1);
        if (real_ && spectrum_) {
            const int n = static_cast<int>(length);
            plan_ = inverse ? fftw_plan_dft_c2r_1d(n, spectrum_, real_, FFTW_ESTIMATE)
                            : fftw_plan_dft_r2c_1d(n, real_, spectrum_, FFTW_ESTIMATE);
        }
        if (!plan_) {
            fftw_free(real_);
            fftw_free(spectrum_);
            throw std::bad_alloc();
        }
    }
    ~Transform() {
        fftw_destroy_plan(plan_);
        fftw_free(real_);
        fftw_free(spectrum_);
    }
    Transform(const Transform&) = delete;
    Transform& operator=(const Transform&) = delete;

    std::span<double> real() { return {real_, length_}; }
    std::span<Complex> spectrum() { return {reinterpret_cast<Complex*>(spectrum_), length_ / 2 + 1}; }
    void run() { fftw_execute(plan_); }

private:
    std::size_t length_;
    double* real_ = nullptr;
    fftw_complex* spectrum_ = nullptr;
    fftw_plan plan_ = nullptr;
};

// The lines' amplitudes at a rate: pink (power falling as 1/f) between the ends, 0
// elsewhere. Line k is at k * 0.375 Hz.
double amplitude(std::size_t k, double rate_hz) {
    const double f = static_cast<double>(k) * kLineHz;
    return f >= kLowestHz && f <= std::min(kHighestHz, 0.45 * rate_hz) ? 1.0 / std::sqrt(f) : 0.0;
}

// The lines' phases, chosen once: random (a 32-bit xorshift from a fixed seed), then
// moved by clipping and restoring until the noise's peaks are low.
const std::vector<double>& phases() {
    static const std::vector<double> chosen = [] {
        const std::size_t n = period(kDesignRate), bins = n / 2 + 1;
        std::vector<double> phase(bins, 0.0);
        std::uint32_t state = 625341585u;
        for (auto& p : phase) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            p = 2 * std::numbers::pi * (static_cast<double>(state) / 4294967296.0);
        }
        Transform inverse(n, true), forward(n, false);
        for (int round = 0; round <= kRounds; ++round) {
            for (std::size_t k = 0; k < bins; ++k) inverse.spectrum()[k] = std::polar(amplitude(k, kDesignRate), phase[k]);
            if (round == kRounds) break;
            inverse.run();
            double squares = 0;
            for (double v : inverse.real()) squares += v * v;
            const double limit = kClipRms * std::sqrt(squares / static_cast<double>(n));
            for (std::size_t i = 0; i < n; ++i) forward.real()[i] = std::clamp(inverse.real()[i], -limit, limit);
            forward.run();
            for (std::size_t k = 0; k < bins; ++k)
                if (amplitude(k, kDesignRate) > 0) phase[k] = std::arg(forward.spectrum()[k]);
        }
        return phase;
    }();
    return chosen;
}

// The lines of one period at a rate, as the spectrum of a real FFT of the period.
void lines(std::span<Complex> out, double rate_hz) {
    const auto& phase = phases();
    for (std::size_t k = 0; k < out.size(); ++k) {
        const double a = k < phase.size() ? amplitude(k, rate_hz) : 0.0;
        out[k] = a > 0 ? std::polar(a, phase[k]) : Complex{};
    }
}

}  // namespace

std::size_t period(double rate_hz) noexcept {
    if (!std::isfinite(rate_hz) || rate_hz < 1000) return 2;
    return std::max<std::size_t>(2, static_cast<std::size_t>(std::llround(rate_hz / kLineHz)));
}

std::vector<float> one_period(double rate_hz) {
    if (!std::isfinite(rate_hz) || rate_hz < 1000) return {};
    const std::size_t n = period(rate_hz);
    Transform inverse(n, true);
    lines(inverse.spectrum(), rate_hz);
    inverse.run();
    double squares = 0;
    for (double v : inverse.real()) squares += v * v;
    const double scale = squares > 0 ? kRms / std::sqrt(squares / static_cast<double>(n)) : 0.0;
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(inverse.real()[i] * scale);
    return out;
}

std::shared_ptr<const std::vector<float>> kept_period(double rate_hz) {
    // Engines play at a handful of rates; a few are kept, the oldest asked going first.
    // The period is made outside the lock: a caller asking for a kept one (a lease taken
    // under the engine's lock) never waits while another rate's is made.
    constexpr std::size_t kKept = 4;
    static std::mutex lock;
    static std::vector<std::pair<std::size_t, std::shared_ptr<const std::vector<float>>>> kept;
    const std::size_t n = std::isfinite(rate_hz) && rate_hz >= 1000 ? period(rate_hz) : 0;
    auto take = [&]() -> std::shared_ptr<const std::vector<float>> {
        for (auto it = kept.begin(); it != kept.end(); ++it) {
            if (it->first != n) continue;
            auto found = it->second;
            kept.erase(it);
            kept.emplace_back(n, found);
            return found;
        }
        return nullptr;
    };
    {
        std::lock_guard guard(lock);
        if (auto found = take()) return found;
    }
    auto made = std::make_shared<const std::vector<float>>(one_period(rate_hz));
    std::lock_guard guard(lock);
    // Two callers may have made the same period at once: the first kept is the one
    // every caller shares.
    if (auto found = take()) return found;
    if (kept.size() == kKept) kept.erase(kept.begin());
    kept.emplace_back(n, made);
    return made;
}

std::size_t offset_of(std::span<const float> heard, double rate_hz) {
    const std::size_t n = period(rate_hz);
    if (heard.size() != n || n < 2) return 0;
    Transform forward(n, false), inverse(n, true);
    std::copy(heard.begin(), heard.end(), forward.real().begin());
    forward.run();
    lines(inverse.spectrum(), rate_hz);
    // The correlation c[m], the sum over i of heard[i] * noise[i - m], peaks at m = -o.
    for (std::size_t k = 0; k < inverse.spectrum().size(); ++k)
        inverse.spectrum()[k] = forward.spectrum()[k] * std::conj(inverse.spectrum()[k]);
    inverse.run();
    const auto real = inverse.real();
    // The strongest likeness either way: a microphone may hear the noise inverted.
    const auto best = static_cast<std::size_t>(
        std::max_element(real.begin(), real.end(), [](double a, double b) { return std::abs(a) < std::abs(b); }) -
        real.begin());
    return (n - best) % n;
}

}  // namespace korvel::eq::measurement_noise
