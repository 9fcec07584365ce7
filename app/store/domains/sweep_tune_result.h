#pragma once
// `SweepTuneResult`: the end of a Sweep Tune session: saving the draft as a new preset and
// making that preset the correction of the output it was tuned on. Owned by its session,
// whose lane both requests hold; main thread.

#include <cstdint>
#include <optional>
#include <string>

#include "app/json/keys.h"
#include "app/runtime/task.h"
#include "app/store/domains/sweep_tune_reply.h"
#include "app/store/sources/sweep_tune_view.h"
#include "app/wire/output_profile.h"
#include "app/wire/sweep_tune.h"

namespace korvel::app {

class SweepTuneLane;

class SweepTuneResult final : public SweepTuneView::Result {
public:
    using Lane = std::int64_t;
    using Reply = SweepTuneReply<>;

    explicit SweepTuneResult(SweepTuneLane& session) : session_(session) {}
    SweepTuneResult(const SweepTuneResult&) = delete;
    SweepTuneResult& operator=(const SweepTuneResult&) = delete;

    // The last saved result, until it is in use.
    const std::optional<SweepTuneSaved>& saved() const { return saved_; }
    Task<SweepTuneReply<SweepTuneSaved>> save(Lane in = 0) override;
    Task<Reply> useForOutput(Lane in = 0) override;

private:
    Task<SweepTuneSaved> saveRequest(json::Value fixed);
    Task<OutputProfile> useRequest(std::string path, json::Value body);

    SweepTuneLane& session_;
    std::optional<SweepTuneSaved> saved_;
};

}  // namespace korvel::app
