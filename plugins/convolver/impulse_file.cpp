#include "plugins/convolver/impulse_file.h"

#include <sndfile.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace korvel_convolver {

namespace {

// A descriptor closed when it goes out of scope, unless it is let go.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

SNDFILE* sound(void* file) { return static_cast<SNDFILE*>(file); }

}  // namespace

std::variant<std::shared_ptr<ImpulseFile>, std::string> ImpulseFile::open(const std::filesystem::path& path) {
    // Opened once, by name, without following a link and without waiting on a FIFO or a
    // device; everything after reads the descriptor.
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
    std::shared_ptr<ImpulseFile> out(new ImpulseFile());
    out->path_ = path.string();
    out->rate_hz_ = info.samplerate;
    out->channels_ = static_cast<std::size_t>(info.channels);
    out->frames_ = static_cast<std::size_t>(info.frames);
    out->file_ = file;
    out->fd_ = opened.release();
    return out;
}

ImpulseFile::~ImpulseFile() { close(); }

void ImpulseFile::close() noexcept {
    if (file_ != nullptr) sf_close(sound(file_));
    if (fd_ >= 0) ::close(fd_);
    file_ = nullptr;
    fd_ = -1;
}

std::variant<std::shared_ptr<const Impulse>, std::string> ImpulseFile::samples(const std::atomic<bool>* stop) {
    std::lock_guard guard(lock_);
    if (read_) return read_;
    if (why_) return *why_;
    auto fail = [&](const std::string& why) {
        why_ = path_ + ": " + why;
        close();
        return *why_;
    };
    // A read that was stopped starts again from the first frame.
    if (begun_ && sf_seek(sound(file_), 0, SEEK_SET) != 0) return fail("the file does not read again from its start");
    begun_ = true;
    auto impulse = std::make_shared<Impulse>();
    impulse->rate_hz = rate_hz_;
    impulse->channels.assign(channels_, std::vector<double>(frames_));
    // Read a block at a time, so the samples are held once.
    constexpr std::size_t kBlock = 4096;
    std::vector<double> block(kBlock * channels_);
    std::size_t done = 0;
    while (done < frames_) {
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) return std::shared_ptr<const Impulse>();
        const sf_count_t want = static_cast<sf_count_t>(std::min(kBlock, frames_ - done));
        const sf_count_t read = sf_readf_double(sound(file_), block.data(), want);
        if (read != want) return fail("the file ends early");
        for (std::size_t i = 0; i < static_cast<std::size_t>(read); ++i)
            for (std::size_t c = 0; c < channels_; ++c) {
                const double x = block[i * channels_ + c];
                if (!std::isfinite(x)) return fail("a sample is not finite");
                impulse->channels[c][done + i] = x;
            }
        done += static_cast<std::size_t>(read);
    }
    close();
    read_ = std::move(impulse);
    return read_;
}

}  // namespace korvel_convolver
