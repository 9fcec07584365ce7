#pragma once
// A uniformly partitioned FFT convolver (overlap-save with a frequency-domain delay
// line): one channel's input convolved with a fixed impulse response, one sample at a
// time, the output `block` frames late. Every `block` frames a tick does one forward
// and one inverse FFT of 2·block points and a multiply-add per partition of the
// impulse; the other ticks only copy.
//
// Made and destroyed on a control thread (it allocates and plans its FFTs under FFTW's
// planner lock, eq-core/fftw_planner.h, since the daemon plans FFTs of its own on other
// threads); `tick` on the audio thread, which never allocates, locks or
// calls the system. The impulse's partitioned spectra (partitions.h) may be made
// beforehand and shared: then making a convolution only allocates its own state.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "plugins/effects/delay_line.h"
#include "plugins/effects/partitions.h"

namespace korvel_effects {

class Convolution {
public:
    // `block` is a power of two from 16 to 65536; an empty impulse counts as {0}.
    // Throws std::bad_alloc when FFTW cannot allocate.
    Convolution(std::span<const double> impulse, std::size_t block);
    // With the impulse's spectra made already (never null): convolutions of one
    // response share them. `line`, made ahead, is taken when it holds as many values as
    // the convolution needs (count · bins of `filters`), else one is made.
    explicit Convolution(std::shared_ptr<const Partitions> filters, DelayLine line = {});
    ~Convolution();
    Convolution(const Convolution&) = delete;
    Convolution& operator=(const Convolution&) = delete;

    // Audio thread: takes one input sample, gives the output of `latency()` frames ago.
    double tick(double x) noexcept {
        input_[block_ + position_] = x;
        const double y = output_[position_];
        if (++position_ == block_) run_block();
        return y;
    }

    std::size_t latency() const noexcept { return block_; }
    // Frames of past input that still reach the output: the impulse and the block.
    std::uint64_t history() const noexcept { return impulse_length_ + block_; }
    std::size_t partitions() const noexcept { return partitions_; }

private:
    void run_block() noexcept;
    void release() noexcept;

    std::size_t block_;
    std::size_t bins_;  // block + 1
    std::size_t partitions_;
    std::size_t impulse_length_;
    std::size_t position_ = 0;
    std::size_t head_ = 0;  // the delay line's newest spectrum
    double* input_ = nullptr;   // 2·block: the previous block, then the one filling
    double* output_ = nullptr;  // block: the outputs of the current block's ticks
    double* scratch_ = nullptr;  // 2·block, the inverse transform's output
    std::complex<double>* spectrum_ = nullptr;  // bins
    std::shared_ptr<const Partitions> partitioned_;  // read-only, maybe shared
    const std::complex<double>* filters_ = nullptr;  // partitioned_'s spectra
    DelayLine line_;  // partitions · bins, a ring of input spectra
    void* forward_ = nullptr;  // fftw_plan: input_ to spectrum_
    void* inverse_ = nullptr;  // fftw_plan: spectrum_ to scratch_
};

// The partition length the effects use at a rate: 256 frames up to 48 kHz, 512 up to
// 96 kHz, 1024 above (about 5 ms of delay).
std::size_t partition_for(double rate_hz) noexcept;

}  // namespace korvel_effects
