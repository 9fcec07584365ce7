/*
 * Convolves one channel block by block in the frequency domain. The constructor takes the
 * response's ready spectra, allocates zeroed buffers and plans one forward and one inverse
 * transform over them. Ticks then fill the second half of the input and read the previous result,
 * and each full block triggers a run that stores its spectrum in the ring, sums the products with
 * all partitions and transforms back. Plans and buffers belong to the object and are released
 * together, also when construction fails halfway.
 */
#include "plugins/effects/convolution.h"

#include <fftw3.h>

#include <algorithm>
#include <new>
#include <utility>

#include "eq-core/fftw_planner.h"

namespace korvel_effects {

namespace {

template <class T>
T* allocate(std::size_t count) {
    void* p = fftw_malloc(sizeof(T) * std::max<std::size_t>(count, 1));
    if (p == nullptr) throw std::bad_alloc();
    std::fill_n(static_cast<unsigned char*>(p), sizeof(T) * std::max<std::size_t>(count, 1), 0);
    return static_cast<T*>(p);
}

fftw_complex* raw(std::complex<double>* p) { return reinterpret_cast<fftw_complex*>(p); }

}  // namespace

std::size_t partition_for(double rate_hz) noexcept { return rate_hz <= 48000.0 ? 256 : rate_hz <= 96000.0 ? 512 : 1024; }

Convolution::Convolution(std::span<const double> impulse, std::size_t block)
    : Convolution(Partitions::make(impulse, block)) {}

// Members are initialised in the order the class declares them: the sizes are read before
// `filters` is moved from, and partitioned_ is set before filters_ points into it. Keep that order
// in the header.
Convolution::Convolution(std::shared_ptr<const Partitions> filters, DelayLine line)
    : block_(filters->block()),
      bins_(filters->bins()),
      partitions_(filters->count()),
      impulse_length_(filters->length()),
      partitioned_(std::move(filters)),
      filters_(partitioned_->spectra().data()) {
    korvel::eq::thread_safe_fftw();
    const std::size_t n = 2 * block_;
    try {
        input_ = allocate<double>(n);
        output_ = allocate<double>(block_);
        scratch_ = allocate<double>(n);
        spectrum_ = allocate<std::complex<double>>(bins_);
        // A line made ahead is taken when it fits.
        if (line.size() != partitions_ * bins_) line = DelayLine(partitions_ * bins_);
        line_ = std::move(line);
    } catch (...) {
        // The destructor does not run for a constructor that throws, so what was allocated so far
        // is freed here.
        release();
        throw;
    }
    forward_ = fftw_plan_dft_r2c_1d(static_cast<int>(n), input_, raw(spectrum_), FFTW_ESTIMATE);
    // The inverse may overwrite spectrum_, which is harmless because every block builds it anew.
    inverse_ = fftw_plan_dft_c2r_1d(static_cast<int>(n), raw(spectrum_), scratch_, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    if (forward_ == nullptr || inverse_ == nullptr) {
        release();
        throw std::bad_alloc();
    }
}

Convolution::~Convolution() { release(); }

void Convolution::release() noexcept {
    if (forward_ != nullptr) fftw_destroy_plan(static_cast<fftw_plan>(forward_));
    if (inverse_ != nullptr) fftw_destroy_plan(static_cast<fftw_plan>(inverse_));
    forward_ = inverse_ = nullptr;
    for (void* p : {static_cast<void*>(input_), static_cast<void*>(output_), static_cast<void*>(scratch_),
                    static_cast<void*>(spectrum_)})
        fftw_free(p);
    line_ = DelayLine();
    input_ = output_ = scratch_ = nullptr;
    spectrum_ = nullptr;
}

void Convolution::run_block() noexcept {
    position_ = 0;
    // The newest spectrum, of the last two blocks of input.
    fftw_execute_dft_r2c(static_cast<fftw_plan>(forward_), input_, raw(spectrum_));
    // The ring is filled backwards, so older spectra follow head_. With 4 partitions the first
    // block goes to slot 3 and the second to slot 2; partition 1 then reads (2 + 1) % 4 = 3, the
    // block before.
    head_ = head_ == 0 ? partitions_ - 1 : head_ - 1;
    std::copy_n(spectrum_, bins_, line_.data() + head_ * bins_);
    std::copy_n(input_ + block_, block_, input_);
    // Partition p meets the input spectrum of p blocks ago.
    std::fill_n(spectrum_, bins_, std::complex<double>());
    for (std::size_t p = 0; p < partitions_; ++p) {
        const std::complex<double>* x = line_.data() + ((head_ + p) % partitions_) * bins_;
        const std::complex<double>* h = filters_ + p * bins_;
        for (std::size_t k = 0; k < bins_; ++k) {
            const double xr = x[k].real(), xi = x[k].imag(), hr = h[k].real(), hi = h[k].imag();
            spectrum_[k] += std::complex<double>(xr * hr - xi * hi, xr * hi + xi * hr);
        }
    }
    // FFTW's inverse is unscaled and nothing is divided by 2·block here, so the output level rests
    // on the scale of the spectra in filters_.
    fftw_execute_dft_c2r(static_cast<fftw_plan>(inverse_), raw(spectrum_), scratch_);
    // Overlap-save: the second half holds the linear convolution of this block.
    std::copy_n(scratch_ + block_, block_, output_);
}

}  // namespace korvel_effects
