#include "plugins/convolver/impulse_file.h"

#include <sndfile.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <numbers>

namespace korvel_convolver {

std::variant<Impulse, std::string> read_impulse(const std::filesystem::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return path.string() + ": " + std::strerror(errno);
    if (!S_ISREG(st.st_mode)) return path.string() + ": not a regular file";
    if (static_cast<std::uintmax_t>(st.st_size) > kLargestFile) return path.string() + ": larger than 64 MiB";
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return path.string() + ": " + sf_strerror(nullptr);
    auto fail = [&](std::string why) {
        sf_close(file);
        return path.string() + ": " + why;
    };
    if (info.channels < 1 || static_cast<std::size_t>(info.channels) > kMostChannels) return fail("more than 8 channels");
    if (info.samplerate < 1000 || info.samplerate > 768000) return fail("a sample rate out of range");
    if (info.frames < 1) return fail("no samples");
    if (static_cast<double>(info.frames) > kLongestSeconds * info.samplerate) return fail("longer than 20 s");
    const std::size_t channels = static_cast<std::size_t>(info.channels), frames = static_cast<std::size_t>(info.frames);
    std::vector<double> interleaved(channels * frames);
    const sf_count_t read = sf_readf_double(file, interleaved.data(), info.frames);
    sf_close(file);
    if (read != info.frames) return path.string() + ": the file ends early";
    Impulse out;
    out.rate_hz = info.samplerate;
    out.channels.assign(channels, std::vector<double>(frames));
    for (std::size_t i = 0; i < frames; ++i)
        for (std::size_t c = 0; c < channels; ++c) out.channels[c][i] = interleaved[i * channels + c];
    for (const auto& channel : out.channels)
        for (double x : channel)
            if (!std::isfinite(x)) return path.string() + ": a sample is not finite";
    return out;
}

namespace {

double bessel_i0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 50; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
        if (term < 1e-17 * sum) break;
    }
    return sum;
}

}  // namespace

std::vector<double> resample(const std::vector<double>& samples, double from_hz, double to_hz) {
    if (from_hz == to_hz || samples.empty()) return samples;
    constexpr int kZeros = 32;
    constexpr int kSteps = 512;  // kernel table points per zero crossing
    constexpr double kBeta = 8.6;
    // The windowed sinc at x zero crossings from its centre, tabulated for 0 <= x <= kZeros.
    std::vector<double> kernel(kZeros * kSteps + 2, 0.0);
    const double norm = bessel_i0(kBeta);
    for (int i = 0; i <= kZeros * kSteps; ++i) {
        const double x = static_cast<double>(i) / kSteps;
        const double u = x / kZeros;
        const double window = bessel_i0(kBeta * std::sqrt(std::max(0.0, 1.0 - u * u))) / norm;
        kernel[static_cast<std::size_t>(i)] = (i == 0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x)) * window;
    }
    const double ratio = to_hz / from_hz;
    const double cutoff = std::min(1.0, ratio);  // of the input's Nyquist frequency
    const double half_width = kZeros / cutoff;   // in input samples
    const std::size_t frames = static_cast<std::size_t>(std::ceil(static_cast<double>(samples.size()) * ratio));
    std::vector<double> out(frames);
    for (std::size_t n = 0; n < frames; ++n) {
        const double t = static_cast<double>(n) / ratio;  // position in input samples
        const long first = std::max(0L, static_cast<long>(std::ceil(t - half_width)));
        const long last = std::min(static_cast<long>(samples.size()) - 1, static_cast<long>(std::floor(t + half_width)));
        double sum = 0.0;
        for (long k = first; k <= last; ++k) {
            const double x = std::fabs(t - static_cast<double>(k)) * cutoff * kSteps;
            const std::size_t i = static_cast<std::size_t>(x);
            if (i >= static_cast<std::size_t>(kZeros * kSteps)) continue;
            const double f = x - static_cast<double>(i);
            sum += samples[static_cast<std::size_t>(k)] * ((1 - f) * kernel[i] + f * kernel[i + 1]);
        }
        out[n] = cutoff * sum;
    }
    return out;
}

}  // namespace korvel_convolver
