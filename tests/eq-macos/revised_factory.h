#pragma once
// A plugin stage factory whose settings revision a test moves on, and a chain planned
// through it: a chain planned for an older revision is to be planned again.

#include <atomic>
#include <memory>
#include <optional>

#include "eq-core/stage.h"
#include "eq-macos/engine/chain.h"
#include "tests/eq-macos/engine_world.h"

namespace korvel::engine::testing {

// Builds unity stages and says which revision of its settings it builds.
class RevisedFactory final : public eq::StageFactory {
    class Unity final : public eq::Stage {
    public:
        void tick(double*, std::size_t) noexcept override {}
        void inherit_state(eq::Stage&) noexcept override {}
        std::uint64_t latency() const noexcept override { return 0; }
        std::uint64_t history_frames() const noexcept override { return 0; }
        std::optional<bool> same_plugin(const eq::Stage&) const noexcept override { return std::nullopt; }
    };

public:
    std::unique_ptr<eq::Stage> build(std::size_t, double) override { return std::make_unique<Unity>(); }
    eq::Built build_revised(std::size_t c, double hz) override { return {build(c, hz), revision()}; }
    std::optional<eq::Revision> revision() const override { return eq::Revision{revised.load(), 0}; }
    std::atomic<std::uint64_t> revised{1};
};

// A 6 dB lift at 1 kHz with one plugin stage, planned for the factory's revision now.
inline Chain lifted_through(const std::shared_ptr<RevisedFactory>& factory) {
    Chain c = bell(1000, 6);
    c.second.stages.push_back(factory);
    c.second.planned.push_back(factory->revision());
    return c;
}

}  // namespace korvel::engine::testing
