#pragma once
// The daemon's handle around an engine that a test starts, so that chains reach the
// engine the way the daemon hands them: through `SystemEq::set_preset_on`. The
// handle's work only records what its supervisor asks; the handle keeps the engine
// and tears it down when it goes.

#include <memory>
#include <optional>
#include <string>

#include "eq-macos/supervisor/system_eq.h"
#include "tests/eq-macos/engine_world.h"
#include "tests/eq-macos/fake_work.h"

namespace korvel::engine::testing {

class EngineHandle {
public:
    EngineHandle(World& world, StartRequest request) : world_(world) {
        std::unique_ptr<Engine> engine = world.start(std::move(request));
        engine_ = engine.get();
        SystemEq::Config config;
        config.server = std::shared_ptr<audio::Server>(std::shared_ptr<void>(), &world.server);  // not owned
        config.work = [](Supervised& s) { return std::make_unique<FakeWork>(s); };
        config.output = engine->uid;
        eq_ = std::get<std::shared_ptr<SystemEq>>(SystemEq::create(std::move(config)));
        auto& slot = eq_->supervised().engine;
        std::lock_guard lock(slot.mutex);
        slot.value = std::move(engine);
    }
    EngineHandle(const EngineHandle&) = delete;
    EngineHandle& operator=(const EngineHandle&) = delete;

    ~EngineHandle() {
        auto stop = [&] {
            eq_->stop();
            std::unique_ptr<Engine> engine;
            {
                auto& slot = eq_->supervised().engine;
                std::lock_guard lock(slot.mutex);
                engine = std::move(slot.value);
            }
        };
        // A manual clock keeps moving while the supervisor stops and the engine fades out.
        if (world_.manual)
            while_clock_moves(world_.server.sim, stop);
        else
            stop();
    }

    // Hands a chain (none: the neutral chain) for the engine's output.
    Handing set(std::optional<Chain> chain, std::shared_ptr<eq::StageFactory> factory = nullptr) {
        return eq_->set_preset_on(engine_->uid, std::move(chain), std::move(factory));
    }
    Engine& engine() { return *engine_; }
    Shared& shared() { return *engine_->shared; }

private:
    World& world_;
    Engine* engine_ = nullptr;  // owned by the handle's supervisor state
    std::shared_ptr<SystemEq> eq_;
};

}  // namespace korvel::engine::testing
