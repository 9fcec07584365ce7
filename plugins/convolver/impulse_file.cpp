#include "plugins/convolver/impulse_file.h"

#include <sndfile.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <cstring>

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

}  // namespace korvel_convolver
