#pragma once
// One run's microphone samples turned into a RoomRun: Hann-windowed FFT frames that do
// not overlap, each frame's power integrated over every 1/24-octave band of the grid
// (each bin weighted by how much of it lies in the band), frames averaged by their
// duration, the microphone's calibration subtracted. The frame is the smallest power
// of two covering 1/0.7 s, so bins are at most 0.7 Hz apart.
//
// Made for the daemon's measurement noise, the analyzer reads the room against the noise
// as it was heard rather than against the noise's nominal spectrum: it finds where in
// the noise's period each frame of the recording lies, makes the noise again at the
// microphone's rate under the level the recording followed (which rises at the start of
// a run), and divides every band's power by that of the noise in the same frames and
// window. What the noise's own randomness and the rising level would add to a band
// cancels, so a run of 10 s reads the room to about a tenth of a dB instead of one or
// two dB.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "app/measurement/mic_calibration.h"
#include "app/measurement/room_run.h"

namespace korvel::eq {
class RealFft;
}

namespace korvel::app {

class RoomAnalyzer {
public:
    // Throws invalidRun for a rate outside 44.1 to 192 kHz, unavailable when no FFT can
    // be made.
    // `againstNoise`: read the recording against the measurement noise (above).
    explicit RoomAnalyzer(double sampleRate, bool againstNoise = false);
    ~RoomAnalyzer();
    RoomAnalyzer(const RoomAnalyzer&) = delete;
    RoomAnalyzer& operator=(const RoomAnalyzer&) = delete;

    double sampleRate() const { return sampleRate_; }
    std::size_t frameLength() const { return count_; }
    // A non-finite sample disables the analyzer: later samples are ignored and `finish`
    // refuses the run.
    void append(std::span<const float> samples);
    // Throws invalidRun for less than a run's length of samples (room_run_length.h) or
    // after a non-finite one.
    RoomRun finish(const std::optional<MicCalibration>& calibration);

private:
    void average(std::span<const float> frame, std::vector<double>& power);
    // The recording's bands divided by those of the noise it heard.
    std::vector<double> againstNoise();

    double sampleRate_;
    std::size_t count_ = 0;
    std::unique_ptr<eq::RealFft> fft_;
    std::vector<float> pending_;
    std::vector<double> power_;
    double averaged_ = 0;
    std::size_t frames_ = 0;
    double squares_ = 0;
    bool invalid_ = false;
    bool againstNoise_ = false;
    std::vector<float> heard_;  // the recording, when read against the noise
};

}  // namespace korvel::app
