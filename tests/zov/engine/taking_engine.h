#pragma once
// An engine for tests and benchmarks of the daemon's planning: it takes every chain at
// once and plays the last one handed, so what is seen is the planning alone.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "zov/engine/control.h"

namespace zov::testing {

class TakingEngine : public ChainEngine {
public:
    Answer set_preset_on(const std::string&, const std::optional<EqPair>&,
                         std::shared_ptr<korvel::eq::StageFactory>) override {
        return {Outcome::Handed, ++id};
    }
    bool chain_plays(std::uint64_t chain_id) override { return chain_id == id; }
    std::uint64_t id = 0;
};

}  // namespace zov::testing
