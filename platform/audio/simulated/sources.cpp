// The sources a simulated process plays, and the sound files the speaker writes.

#include <sndfile.h>

#include <stdexcept>

#include "platform/audio/simulated/world.h"

namespace korvel::audio {

Source Source::sine(double freq_hz, double level_dbfs) {
    Source s;
    s.kind = Kind::sine;
    s.freq_hz = freq_hz;
    s.level_dbfs = level_dbfs;
    return s;
}

Source Source::noise(double level_dbfs, std::uint32_t seed) {
    Source s;
    s.kind = Kind::noise;
    s.level_dbfs = level_dbfs;
    // A seed of 0 is stored as 1, so noise(-20, 0) and noise(-20, 1) give the same source.
    s.seed = seed == 0 ? 1 : seed;
    return s;
}

Source Source::file(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) throw std::runtime_error("cannot read the sound file " + path + ": " + sf_strerror(nullptr));
    std::vector<float> raw(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    // The read may give fewer frames than the header promised; `got` sizes what follows, so the
    // unread tail of `raw` never becomes silence in the source.
    sf_count_t got = sf_readf_float(file, raw.data(), info.frames);
    sf_close(file);
    if (info.channels < 1 || got <= 0) throw std::runtime_error("the sound file " + path + " holds no sound");
    // The source is kept as interleaved stereo whatever the file holds: a mono sample goes to both
    // sides, and of six channels the first two are kept, frame i starting at raw[6 * i].
    auto stereo = std::make_shared<std::vector<float>>(static_cast<std::size_t>(got) * 2);
    for (sf_count_t i = 0; i < got; ++i) {
        const float* frame = raw.data() + i * info.channels;
        (*stereo)[2 * i] = frame[0];
        (*stereo)[2 * i + 1] = info.channels > 1 ? frame[1] : frame[0];
    }
    Source s;
    s.kind = Kind::file;
    s.samples = std::move(stereo);
    // Nothing is resampled here; the file's own rate travels with the samples.
    s.file_rate_hz = info.samplerate;
    return s;
}


std::unique_ptr<WavWriter> float_wav(const std::string& path, double rate) {
    SF_INFO info{};
    // The header takes a whole number of hertz, so a fraction is cut: 44100.5 becomes 44100.
    info.samplerate = static_cast<int>(rate);
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    auto writer = std::make_unique<WavWriter>();
    writer->file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!writer->file) throw std::runtime_error("cannot write the sound file " + path + ": " + sf_strerror(nullptr));
    return writer;
}

}  // namespace korvel::audio
