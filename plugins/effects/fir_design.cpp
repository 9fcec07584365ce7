/*
 * Designs FIR filters from a magnitude curve sampled at evenly spaced frequencies from 0 to half
 * the sample rate. The linear-phase path transforms the curve straight back and centres the
 * result; the minimum-phase path goes through the logarithm's cepstrum to derive a phase first.
 * Both check the length, prepare FFTW's planner before the first plan, and divide by the transform
 * size themselves, since the helpers leave results unscaled.
 */
#include "plugins/effects/fir_design.h"

#include <fftw3.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <stdexcept>

#include "eq-core/fftw_planner.h"

namespace korvel_effects {

namespace {

// An FFTW buffer of `count` values, freed with it.
template <class T>
struct Buffer {
    explicit Buffer(std::size_t count) : data(static_cast<T*>(fftw_malloc(sizeof(T) * count))) {
        if (data == nullptr) throw std::bad_alloc();
    }
    ~Buffer() { fftw_free(data); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    T* data;
};

// The inverse real transform (unscaled) of `bins` (n / 2 + 1 values) into n samples.
void inverse(std::size_t n, Buffer<fftw_complex>& bins, Buffer<double>& out) {
    // FFTW_ESTIMATE matters: it plans without touching the arrays, which are already filled, while
    // a measuring plan would overwrite them. The transform itself may destroy `bins`.
    fftw_plan plan = fftw_plan_dft_c2r_1d(static_cast<int>(n), bins.data, out.data, FFTW_ESTIMATE);
    if (plan == nullptr) throw std::bad_alloc();
    fftw_execute(plan);
    fftw_destroy_plan(plan);
}

void forward(std::size_t n, Buffer<double>& in, Buffer<fftw_complex>& bins) {
    fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(n), in.data, bins.data, FFTW_ESTIMATE);
    if (plan == nullptr) throw std::bad_alloc();
    fftw_execute(plan);
    fftw_destroy_plan(plan);
}

void check(std::size_t taps) {
    if (taps < 64 || (taps & (taps - 1)) != 0) throw std::invalid_argument("FIR length is a power of two from 64");
}

}  // namespace

std::vector<double> linear_phase(const Magnitude& magnitude, std::size_t taps, double fs_hz) {
    check(taps);
    korvel::eq::thread_safe_fftw();
    const std::size_t n = taps, bins = n / 2 + 1;
    Buffer<fftw_complex> spectrum(bins);
    Buffer<double> impulse(n);
    for (std::size_t k = 0; k < bins; ++k) {
        spectrum.data[k][0] = magnitude(fs_hz * static_cast<double>(k) / static_cast<double>(n));
        spectrum.data[k][1] = 0.0;
    }
    inverse(n, spectrum, impulse);
    // Centred at n/2 and windowed by a Hann window that is 0 at both ends.
    std::vector<double> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n));
        // With zero phase the peak sits at sample 0 and wraps around the end. The shift brings it
        // to the middle: for n = 64, i = 32 reads sample 0, where the window is 1.
        out[i] = w * impulse.data[(i + n / 2) % n] / static_cast<double>(n);
    }
    return out;
}

std::vector<double> minimum_phase(const Magnitude& magnitude, std::size_t taps, double fs_hz) {
    check(taps);
    korvel::eq::thread_safe_fftw();
    // Four times the wanted length, because the cepstrum of a steep curve is long and would fold
    // onto itself in a shorter transform.
    const std::size_t n = 4 * taps, bins = n / 2 + 1;
    Buffer<fftw_complex> spectrum(bins);
    Buffer<double> cepstrum(n);
    for (std::size_t k = 0; k < bins; ++k) {
        // The floor of 1e-12 (-240 dB) keeps a zero magnitude from giving a logarithm of minus
        // infinity.
        spectrum.data[k][0] = std::log(std::max(magnitude(fs_hz * static_cast<double>(k) / static_cast<double>(n)), 1e-12));
        spectrum.data[k][1] = 0.0;
    }
    inverse(n, spectrum, cepstrum);
    // Folded: the causal part doubled, the anticausal part dropped.
    for (std::size_t i = 0; i < n; ++i) {
        const double c = cepstrum.data[i] / static_cast<double>(n);
        // Samples 0 and n/2 are their own mirror images, so they are kept once rather than
        // doubled.
        cepstrum.data[i] = i == 0 || i == n / 2 ? c : i < n / 2 ? 2 * c : 0.0;
    }
    forward(n, cepstrum, spectrum);
    for (std::size_t k = 0; k < bins; ++k) {
        // The real part is the log magnitude and the imaginary part the phase the folding
        // produced; the exponential turns both into the response.
        const std::complex<double> h = std::exp(std::complex<double>(spectrum.data[k][0], spectrum.data[k][1]));
        spectrum.data[k][0] = h.real();
        spectrum.data[k][1] = h.imag();
    }
    Buffer<double> impulse(n);
    inverse(n, spectrum, impulse);
    std::vector<double> out(taps);
    const std::size_t fade = taps / 8;
    for (std::size_t i = 0; i < taps; ++i) {
        double w = 1.0;
        // Only the last eighth fades, as the energy lies at the start. For 64 taps the weight goes
        // from about 0.96 at i = 56 to 0 at i = 63.
        if (i >= taps - fade)
            w = 0.5 + 0.5 * std::cos(std::numbers::pi * static_cast<double>(i - (taps - fade) + 1) / static_cast<double>(fade));
        out[i] = w * impulse.data[i] / static_cast<double>(n);
    }
    return out;
}

}  // namespace korvel_effects
