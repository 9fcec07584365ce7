#pragma once
// A convolution's delay line: the ring of input spectra a partitioned convolution
// multiplies its response's partitions by, zeroed. For a long response it is tens of
// MiB, and most of what building its convolution costs is the system faulting that
// memory in page by page as it is zeroed (several times the zeroing itself): a plugin
// can make lines ahead, on a worker of its own, and hand them to the convolutions it
// builds while the host holds it. Made on any thread but the audio thread; moved, never
// copied.

#include <complex>
#include <cstddef>

namespace korvel_effects {

class DelayLine {
public:
    DelayLine() = default;
    // `count` zeroed spectrum values (at least one); throws std::bad_alloc.
    explicit DelayLine(std::size_t count);
    ~DelayLine();
    DelayLine(DelayLine&& other) noexcept;
    DelayLine& operator=(DelayLine&& other) noexcept;
    DelayLine(const DelayLine&) = delete;
    DelayLine& operator=(const DelayLine&) = delete;

    std::complex<double>* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }

private:
    std::complex<double>* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace korvel_effects
