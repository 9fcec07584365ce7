#pragma once
// `SweepTuneSource`: what the Sweep Tune window and its flow read of the store and the
// commands they send: the current output, the store's last state revision (none before
// the first state was read), the phone remote's state, the sound stages that colour the
// test tone now, an AutoEq correction playing as the taste that could become the output's
// correction, the output request with its completion, and the store's one Sweep Tune
// session. Made by the store; once the store is gone every read answers nothing and every
// command does nothing. Main thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/wire/output_profile.h"
#include "app/wire/preset.h"
#include "app/wire/remote.h"

namespace korvel::app {

class SweepTuneView;

// A sound stage the tone passes through: its plugin id and the name shown.
struct SweepTuneStage {
    std::string id;
    std::string title;
    bool operator==(const SweepTuneStage&) const = default;
};

struct SweepTuneSource {
    // Reads.
    std::function<std::optional<OutputProfile>()> output;
    std::function<std::optional<std::int64_t>()> storeRevision;
    std::function<std::optional<Remote>()> remote;
    std::function<std::vector<SweepTuneStage>()> stages;
    std::function<std::optional<Preset>()> migration;
    // The session, made on first use; null once the store is gone.
    std::function<SweepTuneView*()> session;

    // Commands.
    std::function<void(OutputRequest, std::function<void()>)> setOutput;
    std::function<void(const std::string& stage)> turnOffStage;
    std::function<void()> migrate;
};

}  // namespace korvel::app
