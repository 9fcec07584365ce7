/*
 * Cuts an impulse response into blocks and stores their spectra one after another in a flat array.
 * make validates the block, sizes the object through the private constructor, then runs every
 * partition through one Transform, reusing its buffers and plan. The result is returned only once
 * all spectra are filled; a stop in between yields null and the partial work is freed.
 */
#include "plugins/effects/partitions.h"

#include <fftw3.h>

#include <algorithm>
#include <new>
#include <stdexcept>

#include "eq-core/fftw_planner.h"

namespace korvel_effects {

namespace {

// The transform of one partition: its buffers and plan, freed together.
struct Transform {
    double* input = nullptr;
    fftw_complex* output = nullptr;
    fftw_plan plan = nullptr;

    explicit Transform(std::size_t n) {
        input = static_cast<double*>(fftw_malloc(sizeof(double) * n));
        output = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * (n / 2 + 1)));
        if (input != nullptr && output != nullptr)
            plan = fftw_plan_dft_r2c_1d(static_cast<int>(n), input, output, FFTW_ESTIMATE);
        if (plan == nullptr) {
            // A destructor does not run for an object whose constructor throws, so whatever was
            // allocated is released here first.
            release();
            throw std::bad_alloc();
        }
    }
    ~Transform() { release(); }
    Transform(const Transform&) = delete;
    Transform& operator=(const Transform&) = delete;

    void release() noexcept {
        if (plan != nullptr) fftw_destroy_plan(plan);
        fftw_free(input);
        fftw_free(output);
        plan = nullptr;
        input = nullptr;
        output = nullptr;
    }
};

}  // namespace

// The division rounds up: 513 frames at block 512 make 2 partitions. spectra_ is sized from
// count_, so it must stay declared after it.
Partitions::Partitions(std::size_t block, std::size_t length)
    : block_(block), length_(length), count_((length + block - 1) / block), spectra_(count_ * (block + 1)) {}

std::shared_ptr<const Partitions> Partitions::make(std::span<const double> impulse, std::size_t block,
                                                   const std::atomic<bool>* stop) {
    if (block < 16 || block > 65536 || (block & (block - 1)) != 0)
        throw std::invalid_argument("the convolution block is a power of two from 16 to 65536");
    // FFTW's planner is not thread-safe by default, so this comes before Transform makes its plan.
    korvel::eq::thread_safe_fftw();
    std::shared_ptr<Partitions> made(new Partitions(block, std::max<std::size_t>(impulse.size(), 1)));
    const std::size_t n = 2 * block, bins = block + 1;
    Transform transform(n);
    // FFTW leaves its transforms unnormalised: forward then inverse multiplies by n, which this
    // factor cancels in advance.
    const double scale = 1.0 / static_cast<double>(n);
    for (std::size_t p = 0; p < made->count_; ++p) {
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) return nullptr;
        // The partition zero-padded to 2·block.
        std::fill_n(transform.input, n, 0.0);
        const std::size_t from = p * block;
        // The last partition may be short: 1000 frames at block 256 leave 232 for it. An empty
        // impulse takes 0, giving one silent partition.
        const std::size_t taken = from < impulse.size() ? std::min(block, impulse.size() - from) : 0;
        for (std::size_t i = 0; i < taken; ++i) transform.input[i] = impulse[from + i] * scale;
        fftw_execute(transform.plan);
        const auto* out = reinterpret_cast<const std::complex<double>*>(transform.output);
        std::copy_n(out, bins, made->spectra_.begin() + static_cast<std::ptrdiff_t>(p * bins));
    }
    return made;
}

}  // namespace korvel_effects
