#include "plugins/convolver/impulse_file.h"

#include <sndfile.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace korvel_convolver {

namespace {

// A descriptor closed when it goes out of scope.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::variant<Impulse, std::string> read_impulse(const std::filesystem::path& path) {
    // Opened once, by name, without following a link and without waiting on a FIFO or a
    // device; everything after reads the descriptor, so the file checked is the file read.
    Descriptor opened{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
    if (opened.fd < 0) return path.string() + ": " + std::strerror(errno);
    struct stat st{};
    if (::fstat(opened.fd, &st) != 0) return path.string() + ": " + std::strerror(errno);
    if (!S_ISREG(st.st_mode)) return path.string() + ": not a regular file";
    if (static_cast<std::uintmax_t>(st.st_size) > kLargestFile) return path.string() + ": larger than 64 MiB";
    // A regular file never blocks; the flag only kept the open from waiting.
    const int flags = ::fcntl(opened.fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(opened.fd, F_SETFL, flags & ~O_NONBLOCK);
    SF_INFO info{};
    SNDFILE* file = sf_open_fd(opened.fd, SFM_READ, &info, SF_FALSE);
    if (file == nullptr) return path.string() + ": " + sf_strerror(nullptr);
    auto fail = [&](std::string why) {
        sf_close(file);
        return path.string() + ": " + why;
    };
    if (info.channels < 1 || static_cast<std::size_t>(info.channels) > kMostChannels) return fail("more than 8 channels");
    if (info.samplerate < 1000 || info.samplerate > 768000) return fail("a sample rate out of range");
    if (info.frames < 1) return fail("no samples");
    if (static_cast<double>(info.frames) > kLongestSeconds * info.samplerate) return fail("longer than 20 s");
    // A compressed file can claim far more samples than its bytes: the decoded size is
    // bounded before anything is held.
    if (static_cast<double>(info.frames) * info.channels > static_cast<double>(kMostSamples))
        return fail("more than " + std::to_string(kMostSamples) + " samples once decoded");
    const std::size_t channels = static_cast<std::size_t>(info.channels), frames = static_cast<std::size_t>(info.frames);
    Impulse out;
    out.rate_hz = info.samplerate;
    out.channels.assign(channels, std::vector<double>(frames));
    // Read a block at a time, so the samples are held once.
    constexpr std::size_t kBlock = 4096;
    std::vector<double> block(kBlock * channels);
    std::size_t done = 0;
    while (done < frames) {
        const sf_count_t want = static_cast<sf_count_t>(std::min(kBlock, frames - done));
        const sf_count_t read = sf_readf_double(file, block.data(), want);
        if (read != want) return fail("the file ends early");
        for (std::size_t i = 0; i < static_cast<std::size_t>(read); ++i)
            for (std::size_t c = 0; c < channels; ++c) {
                const double x = block[i * channels + c];
                if (!std::isfinite(x)) return fail("a sample is not finite");
                out.channels[c][done + i] = x;
            }
        done += static_cast<std::size_t>(read);
    }
    sf_close(file);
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
