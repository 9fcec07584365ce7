#pragma once
// A sound file written for a test with libsndfile: `interleaved` samples of `channels`
// channels at `rate_hz`, in `format` (libsndfile's format word; a WAV of doubles unless
// said otherwise).

#include <sndfile.h>

#include <filesystem>
#include <vector>

namespace korvel::testing {

// False when the file cannot be written whole.
inline bool write_sound_file(const std::filesystem::path& path, const std::vector<double>& interleaved, int channels,
                             int rate_hz, int format = SF_FORMAT_WAV | SF_FORMAT_DOUBLE) {
    SF_INFO info{};
    info.samplerate = rate_hz;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) return false;
    const auto frames = static_cast<sf_count_t>(interleaved.size() / static_cast<std::size_t>(channels));
    const bool whole = sf_writef_double(file, interleaved.data(), frames) == frames;
    return sf_close(file) == 0 && whole;
}

}  // namespace korvel::testing
