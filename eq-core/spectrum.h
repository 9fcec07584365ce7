#pragma once
// The live spectrum of what the daemon plays: levels in dB on bands spaced evenly in
// log frequency from 20 Hz to 20 kHz, rising at once and falling by a quarter of the
// distance per call so that the display does not flicker.

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "eq-core/real_fft.h"

namespace korvel::eq::spectrum {

class Analyzer {
public:
    static constexpr std::size_t fft_length = 8192;
    static constexpr std::size_t bin_count = fft_length / 2 + 1;
    static constexpr double floor_db = -120.0;

    // Control thread: makes the window, band edges, FFT plan and buffers once.
    // Levels start at -120 dB.
    Analyzer(std::size_t bands, double fs_hz);

    // Owner's thread: the newest samples, oldest first (the caller passes 8192; fewer are
    // taken as followed by silence, more are cut). Returns one level in dB per band, valid
    // until the next call. Allocates nothing.
    std::span<const double> analyze(std::span<const float> samples) noexcept;
    // Owner's thread: the levels back at -120 dB, as if nothing had sounded before.
    void rest() noexcept;

    // The bins each band covers: lo ... hi - 1.
    std::span<const std::pair<std::size_t, std::size_t>> edges() const noexcept { return edges_; }
    std::span<const double> levels() const noexcept { return levels_; }

private:
    std::vector<double> window_;
    std::vector<std::pair<std::size_t, std::size_t>> edges_;
    std::vector<double> levels_;
    double scale_;  // 2 / sum of the window: a full-scale sine centred on a bin reads 0 dB
    RealFft fft_;
};

}  // namespace korvel::eq::spectrum
