#pragma once
// The engine's work in its plainest form: the reconcile reads the settled default
// output's volume into the status, keeps the engine while it plays on that output
// and otherwise builds one there with the wanted chain, at the output's software
// level; the audio watch frees what the IO thread retired.
//
// Threads: as `EngineWork` says for each operation.

#include <optional>
#include <string>

#include "eq-macos/supervisor/engine_work.h"
#include "eq-macos/supervisor/supervised.h"
#include "eq-macos/supervisor/volume_in_effect.h"

namespace korvel::engine {

class RunningWork final : public EngineWork {
public:
    explicit RunningWork(Supervised& supervised) : s_(supervised) {}

    OutputObservation observe(audio::ObjectId device) override;
    void forget_after_restart() override { s_.forget_watch(); }
    void reconcile(const SettledOutput& output) override;
    bool apps_pass() override { return false; }
    // Without rate switches to follow: brings the sound back once a hush set ahead
    // has run out.
    void follow_switch(audio::Instant now) override;
    void refresh_chain() override {}
    std::optional<audio::Nanos> switch_wait(audio::Instant) override { return std::nullopt; }
    bool handoff_pending() override;
    void look_at_audio() override;
    void refresh_stimulus() override {}
    std::uint64_t live_faults() override;
    void teardown() override;

private:
    // Under `wanted` and `stage_factory`: replaces the engine unless it plays on
    // `device` and is silent exactly when no chain is wanted. True when one was built.
    bool rebuild(audio::ObjectId device);
    // Builds the status from the running engine (or `error`) and publishes it when it
    // changed. Supervisor thread.
    void publish_status(const std::optional<std::string>& error, const std::optional<OutputObservation>& observed,
                        const VolumeInEffect& effect);

    Supervised& s_;
};

}  // namespace korvel::engine
