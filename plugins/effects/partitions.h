#pragma once
// An impulse response cut into partitions of `block` frames, each partition's spectrum
// of 2·block points with the inverse transform's scale folded in: what a Convolution
// multiplies its input spectra by. Made once, on a control thread or a plugin's worker
// (it allocates and plans an FFT under FFTW's planner lock), then shared read-only by
// every convolution of that response, the audio thread's included.

#include <atomic>
#include <complex>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace korvel_effects {

class Partitions {
public:
    // `block` is a power of two from 16 to 65536 (std::invalid_argument otherwise); an
    // empty impulse counts as {0}. None when `stop` turns true first (it is read between
    // partitions); throws std::bad_alloc when memory runs out.
    static std::shared_ptr<const Partitions> make(std::span<const double> impulse, std::size_t block,
                                                  const std::atomic<bool>* stop = nullptr);

    std::size_t block() const noexcept { return block_; }
    std::size_t bins() const noexcept { return block_ + 1; }
    std::size_t count() const noexcept { return count_; }
    // The impulse's frames (at least one).
    std::size_t length() const noexcept { return length_; }
    // Partition p's spectrum is bins() values from p·bins().
    std::span<const std::complex<double>> spectra() const noexcept { return spectra_; }

private:
    Partitions(std::size_t block, std::size_t length);

    std::size_t block_;
    std::size_t length_;
    std::size_t count_;
    std::vector<std::complex<double>> spectra_;  // count · bins
};

}  // namespace korvel_effects
