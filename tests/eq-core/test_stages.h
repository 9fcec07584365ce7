#pragma once
// Small stages and factories for driving the equaliser in tests.

#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "eq-core/equalizer.h"
#include "eq-core/stage.h"

namespace korvel::eq::testing {

// Multiplies every sample by a gain; delays by `latency` frames when asked. Remembers
// whether it inherited state and from whom.
class GainStage final : public Stage {
public:
    GainStage(double gain, std::uint64_t latency, std::uint64_t history, int load)
        : gain_(gain), latency_(latency), history_(history), load_(load), line_(latency + 1) {}

    void tick(double* frame, std::size_t channels) noexcept override {
        ++ticks;
        for (std::size_t c = 0; c < channels && c < 8; ++c) {
            line_[write_].v[c] = frame[c] * gain_;
            frame[c] = line_[(write_ + 1) % line_.size()].v[c];
        }
        write_ = (write_ + 1) % line_.size();
        if (emit_nan) frame[0] = frame[1] = std::numeric_limits<double>::quiet_NaN();
        if (ticks > odd_from && ticks % 509 == 4) frame[ticks % 2] = kOdd[(ticks / 509) % std::size(kOdd)];
    }
    void inherit_state(Stage& other) noexcept override {
        if (auto* o = dynamic_cast<GainStage*>(&other)) {
            inherited_from = o;
            ticks += o->ticks;
        }
    }
    std::uint64_t latency() const noexcept override { return latency_; }
    std::uint64_t history_frames() const noexcept override { return history_; }
    std::optional<bool> same_plugin(const Stage& other) const noexcept override {
        auto* o = dynamic_cast<const GainStage*>(&other);
        if (o == nullptr) return std::nullopt;
        return o->load_ == load_;
    }

    bool emit_nan = false;
    // From this many ticks on, now and then one channel of a frame given out as a value
    // a renderer must write and meter with care: NaN of either sign, an infinity, beyond
    // float's range, a subnormal, -0 or beyond full scale.
    std::uint64_t odd_from = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t ticks = 0;
    const GainStage* inherited_from = nullptr;

private:
    static constexpr double kOdd[] = {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
                                      std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                      1e300, 4.9e-324, -0.0, 1.5, -1.0000001, 1e-40};
    struct Frame {
        double v[8] = {};
    };
    double gain_;
    std::uint64_t latency_, history_;
    int load_;
    std::vector<Frame> line_;
    std::size_t write_ = 0;
};

class GainFactory final : public StageFactory {
public:
    explicit GainFactory(double gain, std::uint64_t latency = 0, std::uint64_t history = 0)
        : gain(gain), latency(latency), history(history) {}

    std::unique_ptr<Stage> build(std::size_t channels, double fs) override {
        return build_revised(channels, fs).stage;
    }
    Built build_revised(std::size_t, double) override {
        if (builds_nothing) return {};
        auto stage = std::make_unique<GainStage>(gain, latency, history, load);
        last = stage.get();
        ++built;
        return Built{std::move(stage), built_revision ? built_revision : current};
    }
    std::optional<Revision> revision() const override { return current; }

    double gain;
    std::uint64_t latency, history;
    int load = 1;
    bool builds_nothing = false;
    std::optional<Revision> current = Revision{1, 1};
    std::optional<Revision> built_revision;  // overrides `current` in what it builds
    GainStage* last = nullptr;
    int built = 0;
};

inline Band peak(double frequency, double gain, double q = 1.0) {
    return Band{BandType::Peak, false, frequency, gain, q_to_bandwidth(q), q, std::nullopt};
}

// Options with the given stage factories, each planned at its current revision.
inline Options planned(std::vector<std::shared_ptr<StageFactory>> stages, double trim_db = 0.0) {
    Options o;
    for (auto& s : stages) o.planned.push_back(s->revision());
    o.stages = std::move(stages);
    o.trim_db = trim_db;
    return o;
}

}  // namespace korvel::eq::testing

namespace korvel::eq::testing {

// A bands plugin that plays every preset as a plain gain.
class GainBands final : public BandsFactory {
public:
    explicit GainBands(double gain, std::uint64_t history = 10) : gain(gain), history(history) {}
    std::unique_ptr<Stage> build(const Preset& p, bool m, std::size_t c, double fs) override {
        return build_revised(p, m, c, fs).stage;
    }
    std::optional<Revision> revision() const override { return current; }
    Built build_revised(const Preset&, bool, std::size_t, double) override {
        if (builds_nothing) return {};
        auto stage = std::make_unique<GainStage>(gain, 0, history, load);
        last = stage.get();
        return Built{std::move(stage), current};
    }

    double gain;
    std::uint64_t history;
    int load = 1;
    bool builds_nothing = false;
    std::optional<Revision> current = Revision{7, 1};
    GainStage* last = nullptr;
};

}  // namespace korvel::eq::testing
