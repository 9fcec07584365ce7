#pragma once
// Forward FFT of real input, unscaled: N real samples in, N/2 + 1 complex bins out.
//
// Plans are made and destroyed under FFTW's own planner lock (fftw_planner.h); executing
// a plan is safe from any thread. A `RealFft` is made
// once (allocating its plan and buffers) and then run as often as needed without
// allocating or locking, which makes `run` usable where allocation is not allowed.

#include <complex>
#include <cstddef>
#include <span>

namespace korvel::eq {

class RealFft {
public:
    // Control thread: allocates the buffers and makes the plan under FFTW's planner lock.
    // `length` is a power of two from 2 to 2^30. Throws std::bad_alloc when FFTW cannot
    // allocate, std::invalid_argument for a length that is not a power of two.
    explicit RealFft(std::size_t length);
    ~RealFft();
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    std::size_t length() const noexcept { return length_; }
    std::size_t bins() const noexcept { return length_ / 2 + 1; }

    // The input buffer, `length()` samples; the caller fills it before `run`.
    std::span<double> input() noexcept { return {input_, length_}; }
    // The output buffer, `bins()` complex values, valid after `run`.
    std::span<const std::complex<double>> output() const noexcept;

    // Any thread owning this object: transforms `input()` into `output()`. Does not
    // allocate, lock or change `input()`.
    void run() noexcept;

private:
    std::size_t length_;
    double* input_ = nullptr;
    void* output_ = nullptr;  // fftw_complex[bins()]
    void* plan_ = nullptr;    // fftw_plan
};

}  // namespace korvel::eq
