/*
 * Ties one FFTW real-to-complex plan to the two buffers it was planned on. Everything that can
 * fail happens in the constructor, so afterwards a caller only repeats the cycle of filling the
 * input, running and reading the output.
 */
#include "eq-core/real_fft.h"

#include <fftw3.h>

#include <bit>
#include <new>
#include <stdexcept>

#include "eq-core/fftw_planner.h"

namespace korvel::eq {

RealFft::RealFft(std::size_t length) : length_(length) {
    // The upper bound also keeps the length within `int`, which the planner takes.
    if (length < 2 || !std::has_single_bit(length) || length > (std::size_t{1} << 30)) {
        throw std::invalid_argument("FFT length must be a power of two");
    }
    thread_safe_fftw();
    input_ = fftw_alloc_real(length_);
    output_ = fftw_alloc_complex(bins());
    // The destructor does not run when a constructor throws, so whatever was obtained is released
    // here.
    if (input_ == nullptr || output_ == nullptr) {
        fftw_free(input_);
        fftw_free(output_);
        throw std::bad_alloc();
    }
    // FFTW_ESTIMATE leaves the buffers alone while planning and costs no trial runs.
    plan_ = fftw_plan_dft_r2c_1d(static_cast<int>(length_), input_,
                                 static_cast<fftw_complex*>(output_),
                                 FFTW_ESTIMATE | FFTW_PRESERVE_INPUT);
    if (plan_ == nullptr) {
        fftw_free(input_);
        fftw_free(output_);
        throw std::bad_alloc();
    }
    // FFTW's allocator leaves memory uninitialised; zeroing makes a run before the first fill
    // transform silence.
    for (std::size_t i = 0; i < length_; ++i) input_[i] = 0.0;
}

RealFft::~RealFft() {
    fftw_destroy_plan(static_cast<fftw_plan>(plan_));
    fftw_free(input_);
    fftw_free(output_);
}

std::span<const std::complex<double>> RealFft::output() const noexcept {
    // fftw_complex is double[2], laid out exactly as std::complex<double>.
    return {reinterpret_cast<const std::complex<double>*>(output_), bins()};
}

void RealFft::run() noexcept {
    fftw_execute(static_cast<fftw_plan>(plan_));
}

}  // namespace korvel::eq
