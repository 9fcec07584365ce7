#pragma once
// An impulse response read from a sound file (WAV and what libsndfile reads): opened and
// its header checked on the control thread, as the settings arrive; its samples read on
// the convolver's worker, so that no request waits on them.

#include <cstddef>
#include <cstdint>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace korvel_convolver {

// Bounds of what an impulse file may hold: 64 MiB, 8 channels, 20 s at its rate, and
// 8 Mi samples (frames times channels) once decoded: 64 MiB of doubles, 20 s of stereo
// at 192 kHz.
inline constexpr std::uintmax_t kLargestFile = std::uintmax_t(64) << 20;
inline constexpr std::size_t kMostSamples = std::size_t(8) << 20;
inline constexpr std::size_t kMostChannels = 8;
inline constexpr double kLongestSeconds = 20.0;

struct Impulse {
    double rate_hz = 0.0;
    std::vector<std::vector<double>> channels;  // one response per channel of the file

    // The response for output channel `c`: the file's channel c, wrapping round.
    const std::vector<double>& channel(std::size_t c) const { return channels[c % channels.size()]; }
};

// A regular file opened once, never through a link (a link is refused), without blocking
// on a FIFO or a device; its samples are read through the same descriptor, so the file
// checked is the file read.
class ImpulseFile {
public:
    // The file at `path` with its header within the bounds above, or a sentence saying
    // why it does not read ("<path>: <why>"). Control thread.
    static std::variant<std::shared_ptr<ImpulseFile>, std::string> open(const std::filesystem::path& path);
    ~ImpulseFile();
    ImpulseFile(const ImpulseFile&) = delete;
    ImpulseFile& operator=(const ImpulseFile&) = delete;

    // What the header says; any thread.
    double rate_hz() const noexcept { return rate_hz_; }
    std::size_t channels() const noexcept { return channels_; }
    std::size_t frames() const noexcept { return frames_; }

    // The samples, read whole at the first call that gets to the end and kept after
    // (the file is then closed); null when `stop` turned true first (a later call reads
    // from the start again); else a sentence saying why they do not read ("<path>:
    // <why>", kept too). Any thread; calls wait for each other.
    std::variant<std::shared_ptr<const Impulse>, std::string> samples(const std::atomic<bool>* stop = nullptr);

private:
    ImpulseFile() = default;
    void close() noexcept;

    std::string path_;
    double rate_hz_ = 0.0;
    std::size_t channels_ = 0, frames_ = 0;
    std::mutex lock_;
    void* file_ = nullptr;  // the SNDFILE until the samples are read; guarded by lock_
    int fd_ = -1;           // its descriptor; guarded by lock_
    bool begun_ = false;    // a read has started; guarded by lock_
    std::shared_ptr<const Impulse> read_;  // guarded by lock_
    std::optional<std::string> why_;       // guarded by lock_
};

}  // namespace korvel_convolver
