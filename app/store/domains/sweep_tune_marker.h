#pragma once
// `SweepTuneMarker`: the marks of a Sweep Tune session: the Peak/Dip choice, where the next
// mark goes and what the Mark button says, and the draft commands that mark, move marks,
// merge and edit fixes. Every command goes through the session's draft request, so it
// holds the session's lane like any other user action. Owned by its session; main thread.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/runtime/task.h"
#include "app/store/domains/sweep_tune_reply.h"
#include "app/store/sources/sweep_tune_view.h"
#include "app/wire/sweep_tune.h"

namespace korvel::app {

class SweepTuneLane;

class SweepTuneMarker final : public SweepTuneView::Marks {
public:
    using Lane = std::int64_t;
    using Reply = SweepTuneReply<>;

    explicit SweepTuneMarker(SweepTuneLane& session) : session_(session) {}
    SweepTuneMarker(const SweepTuneMarker&) = delete;
    SweepTuneMarker& operator=(const SweepTuneMarker&) = delete;

    SweepTuneKind markKind() const override { return markKind_; }
    void setMarkKind(SweepTuneKind kind) override;
    // Where the next mark of a fix of `kind` goes.
    SweepTunePoint nextPoint(SweepTuneKind kind) const;
    double markHz() const override;
    std::string markLabel() const override;
    std::vector<std::pair<std::int64_t, std::int64_t>> mergeCandidates() const override;
    // Queued instead (the latest wins) while another request holds the lane.
    Task<Reply> mark(SweepTunePoint point, SweepTuneKind kind, double hz, Lane in = 0);
    Task<Reply> markNext(Lane in = 0) override;
    Task<Reply> setMark(std::int64_t bell, SweepTunePoint point, Lane in = 0) override;
    Task<Reply> removeTop(std::int64_t bell, Lane in = 0) override;
    Task<Reply> acceptMerge(Lane in = 0) override;
    // The draft's edit, sent in the background under the draft control (a refused edit
    // leaves the bell where the state has it).
    void editBell(std::int64_t bell, double gain, double frequency) override;

private:
    SweepTuneLane& session_;
    SweepTuneKind markKind_ = SweepTuneKind::peak;
};

}  // namespace korvel::app
