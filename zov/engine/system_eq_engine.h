#pragma once
// The daemon's chain engine: the audio engine's handle behind the seam the engine
// control hands chains through. Any thread.

#include <memory>

#include "eq-macos/supervisor/system_eq.h"
#include "zov/engine/control.h"

namespace zov {

class SystemEqEngine final : public ChainEngine {
public:
    explicit SystemEqEngine(std::shared_ptr<korvel::engine::SystemEq> eq) : eq_(std::move(eq)) {}

    Answer set_preset_on(const std::string& uid, const std::optional<EqPair>& chain,
                         std::shared_ptr<korvel::eq::StageFactory> limiter) override {
        using Handed = korvel::engine::Handing::Outcome;
        auto [outcome, id] = eq_->set_preset_on(uid, chain, std::move(limiter));
        if (outcome == Handed::handed) return {Outcome::Handed, id};
        return {outcome == Handed::stale ? Outcome::Stale : Outcome::Nothing, 0};
    }
    bool chain_plays(std::uint64_t chain_id) override { return eq_->chain_plays(chain_id); }

private:
    std::shared_ptr<korvel::engine::SystemEq> eq_;
};

}  // namespace zov
