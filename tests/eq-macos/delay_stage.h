#pragma once
// A stage for the engine's tests that only delays, as a limiter's look-ahead does.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "eq-core/stage.h"

namespace korvel::engine::testing {

// A stage that only delays, so that a renderer carrying it has latency; its history
// may be longer, as a limiter's is (its release counted down to 1e-30: almost 7 s).
class Delay final : public eq::Stage {
public:
    explicit Delay(std::size_t frames, std::uint64_t history = 0)
        : line_(2 * frames + 2, 0.0), frames_(frames), history_(std::max<std::uint64_t>(history, frames)) {}
    void tick(double* frame, std::size_t channels) noexcept override {
        for (std::size_t c = 0; c < channels && c < 2; ++c) {
            double out = line_[2 * pos_ + c];
            line_[2 * pos_ + c] = frame[c];
            frame[c] = out;
        }
        pos_ = (pos_ + 1) % frames_;
    }
    void inherit_state(eq::Stage&) noexcept override {}
    std::uint64_t latency() const noexcept override { return frames_; }
    std::uint64_t history_frames() const noexcept override { return history_; }
    std::optional<bool> same_plugin(const eq::Stage&) const noexcept override { return std::nullopt; }

private:
    std::vector<double> line_;
    std::size_t frames_, pos_ = 0;
    std::uint64_t history_;
};

}  // namespace korvel::engine::testing
