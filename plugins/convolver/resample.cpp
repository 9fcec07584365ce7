#include "plugins/convolver/resample.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>

namespace korvel_convolver {

std::size_t resampled_length(std::size_t count, double from_hz, double to_hz) {
    if (from_hz == to_hz) return count;
    return static_cast<std::size_t>(std::ceil(static_cast<double>(count) * to_hz / from_hz));
}

std::optional<std::vector<double>> resample(const std::vector<double>& samples, double from_hz, double to_hz,
                                            const std::atomic<bool>* stop) {
    if (from_hz == to_hz || samples.empty()) return samples;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    soxr_error_t error = nullptr;
    soxr_t resampler = soxr_create(from_hz, to_hz, 1, &error, &io, &quality, nullptr);
    if (resampler == nullptr || error != nullptr) {
        if (resampler != nullptr) soxr_delete(resampler);
        return std::nullopt;
    }
    const std::size_t wanted = resampled_length(samples.size(), from_hz, to_hz);
    // Room for what the flush gives beyond the input's own length.
    std::vector<double> out(wanted + 1024);
    std::size_t taken = 0, made = 0;
    constexpr std::size_t kBlock = 1 << 15;  // input samples between looks at `stop`
    bool ended = false;
    while (!ended) {
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
            soxr_delete(resampler);
            return std::nullopt;
        }
        if (made + kBlock * 8 > out.size()) out.resize(made + kBlock * 8 + 1024);
        const std::size_t ilen = std::min(kBlock, samples.size() - taken);
        std::size_t idone = 0, odone = 0;
        // After the last sample, a null input asks libsoxr for what it still holds.
        const bool flushing = ilen == 0;
        error = soxr_process(resampler, flushing ? nullptr : samples.data() + taken, ilen, &idone,
                             out.data() + made, out.size() - made, &odone);
        if (error != nullptr) {
            soxr_delete(resampler);
            return std::nullopt;
        }
        taken += idone;
        made += odone;
        ended = flushing && odone == 0;
    }
    soxr_delete(resampler);
    out.resize(wanted);  // the flush ends within a sample of it; what it leaves short is silence
    return out;
}

}  // namespace korvel_convolver
