#include "app/measurement/room_analyzer.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>

#include "app/measurement/measurement_error.h"
#include "eq-core/real_fft.h"

namespace korvel::app {

RoomAnalyzer::RoomAnalyzer(double sampleRate) : sampleRate_(sampleRate), power_(RoomRun::kPoints, 0.0) {
    if (!std::isfinite(sampleRate) || sampleRate < 44100 || sampleRate > 192000)
        throw MeasurementError(MeasurementError::Kind::invalidRun);
    const auto logCount = static_cast<int>(std::ceil(std::log2(sampleRate / 0.7)));
    count_ = std::size_t{1} << logCount;
    try {
        fft_ = std::make_unique<eq::RealFft>(count_);
    } catch (const std::bad_alloc&) {
        throw MeasurementError(MeasurementError::Kind::unavailable);
    }
    pending_.reserve(2 * count_);
}

RoomAnalyzer::~RoomAnalyzer() = default;

void RoomAnalyzer::append(std::span<const float> samples) {
    if (invalid_) return;
    if (std::any_of(samples.begin(), samples.end(), [](float x) { return !std::isfinite(x); })) {
        invalid_ = true;
        return;
    }
    frames_ += samples.size();
    for (float x : samples) squares_ += static_cast<double>(x) * static_cast<double>(x);
    pending_.insert(pending_.end(), samples.begin(), samples.end());
    std::size_t used = 0;
    while (pending_.size() - used >= count_) {
        average(std::span<const float>(pending_).subspan(used, count_));
        used += count_;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
}

void RoomAnalyzer::average(std::span<const float> frame) {
    const std::size_t length = frame.size();
    if (length < 2) return;
    auto input = fft_->input();
    double windowPower = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(length - 1));
        windowPower += w * w;
        input[i] = static_cast<double>(static_cast<float>(w) * frame[i]);
    }
    std::fill(input.begin() + static_cast<std::ptrdiff_t>(length), input.end(), 0.0);
    fft_->run();
    const auto out = fft_->output();
    const double duration = static_cast<double>(length) / sampleRate_;
    const double spacing = sampleRate_ / static_cast<double>(count_);
    const auto top = static_cast<std::ptrdiff_t>(count_ / 2 - 1);
    const double half = 1.0145453349375237;  // 2^(1/48)
    const auto& grid = RoomRun::frequencies();
    for (std::size_t j = 0; j < grid.size(); ++j) {
        const double lo = grid[j] / half, hi = grid[j] * half;
        const auto first = std::max<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(std::floor(lo / spacing)), 1);
        const auto last = std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(std::ceil(hi / spacing)), top);
        double band = 0;
        for (std::ptrdiff_t k = first; k <= last; ++k) {
            const double from = (static_cast<double>(k) - 0.5) * spacing, to = (static_cast<double>(k) + 0.5) * spacing;
            const double weight = std::max(0.0, std::min(to, hi) - std::max(from, lo));
            band += std::norm(out[static_cast<std::size_t>(k)]) * weight;
        }
        power_[j] += 2 * band / (windowPower * sampleRate_) * duration;
    }
    averaged_ += duration;
}

RoomRun RoomAnalyzer::finish(const std::optional<MicCalibration>& calibration) {
    if (invalid_ || static_cast<double>(frames_) / sampleRate_ < 10.0)
        throw MeasurementError(MeasurementError::Kind::invalidRun);
    if (!pending_.empty()) {
        average(pending_);
        pending_.clear();
    }
    if (averaged_ < 9.999999) throw MeasurementError(MeasurementError::Kind::invalidRun);
    const auto& grid = RoomRun::frequencies();
    std::vector<double> db(grid.size());
    for (std::size_t j = 0; j < grid.size(); ++j)
        db[j] = 10 * std::log10(std::max(power_[j] / averaged_, 1e-30)) - (calibration ? calibration->response(grid[j]) : 0.0);
    const double level = 10 * std::log10(std::max(squares_ / static_cast<double>(frames_), 1e-30));
    return RoomRun(std::move(db), static_cast<double>(frames_) / sampleRate_, level);
}

}  // namespace korvel::app
