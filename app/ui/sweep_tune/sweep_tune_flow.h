#pragma once
// `SweepTuneFlow`: the model behind the Sweep Tune window. It holds what the daemon does
// not: which of the four steps shows, the baseline and tone mode not yet sent, the fix
// whose editor is open, whether a number field has the keyboard, the overlapping fixes
// kept apart, the question waiting for an answer, the outcome of the run and the
// sentences shown when something failed. It reaches the daemon only through the session
// and reads the store only through its source. Main thread only; views follow `changes`.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/store/sources/sweep_tune_source.h"
#include "app/store/sources/sweep_tune_view.h"

namespace korvel::app {

enum class SweepTuneStep { start = 1, level = 2, mark = 3, result = 4 };

class SweepTuneFlow {
public:
    struct Asking {
        enum class Case { handTo, confirmLevel, playTone, raise };
        Case what = Case::confirmLevel;
        std::optional<RemotePhone> phone;  // the phone of a hand-over
        bool operator==(const Asking&) const = default;
    };
    enum class Outcome { saved, used };
    using Lane = SweepTuneView::Lane;

    SweepTuneFlow(SweepTuneSource store, SweepTuneView& session);
    ~SweepTuneFlow();
    SweepTuneFlow(const SweepTuneFlow&) = delete;
    SweepTuneFlow& operator=(const SweepTuneFlow&) = delete;

    Observed<std::int64_t> changes{0};
    std::int64_t watch() { return changes.get() + session_.watch(); }

    SweepTuneView& session() { return session_; }
    const SweepTuneSource& store() const { return store_; }

    SweepTuneStep step() const { return step_; }
    SweepTuneBaseline baseline() const { return baseline_; }
    void setBaseline(SweepTuneBaseline b);
    SweepTuneToneMode toneMode() const { return toneMode_; }
    void setToneMode(SweepTuneToneMode m);
    std::optional<std::int64_t> editing() const { return editing_; }
    bool typing() const { return typing_; }
    void setTyping(bool on);
    const std::optional<Asking>& asking() const { return asking_; }
    void ask(std::optional<Asking> question);
    std::optional<Outcome> outcome() const { return outcome_; }
    const std::optional<std::string>& savedName() const { return savedName_; }
    void setFailure(std::optional<std::string> text);

    std::optional<std::string> message() const;
    std::string outputName() const;
    bool levelConfirmed() const;
    bool canNext() const;
    bool canPlay() const;
    std::optional<std::pair<std::int64_t, std::int64_t>> mergePair() const;

    void resume();
    Task<void> follow();
    Task<void> go(SweepTuneStep to, Lane in = 0);
    Task<void> next();
    Task<void> back();
    Task<void> cancel();

    Task<void> setLevel(double level);
    Task<void> confirmLevel();
    Task<void> playTone();
    Task<void> stop();
    Task<void> play();
    Task<void> confirm(std::optional<Asking> question);
    void cancelAsked();
    Task<void> edit(std::int64_t bell);
    Task<void> previewMerge(std::vector<std::int64_t> pair);
    Task<void> acceptMerge();
    void keepBoth(std::pair<std::int64_t, std::int64_t> pair);
    Task<void> useSaved(Lane in = 0);
    Task<void> useAsCorrection();
    Task<void> saveOnly();
    Task<void> sweepAgain();

private:
    void changed();
    bool tonePlays() const;
    Task<void> stopPath();
    Task<void> tryPlay(SweepTuneToneMode mode);
    Task<bool> save(Lane in);
    Task<bool> startSession(Lane lane);
    Task<bool> answer(Asking q, std::function<bool()> still, Lane lane);
    Task<bool> saveAndUse(Lane lane);
    Task<bool> again(Lane lane);
    template <class T>
    void failed(const SweepTuneReply<T>& reply) {
        if (reply.isFailed()) setFailure(reply.errorText());
    }

    SweepTuneSource store_;
    SweepTuneView& session_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    SweepTuneStep step_ = SweepTuneStep::start;
    SweepTuneBaseline baseline_ = SweepTuneBaseline::current;
    SweepTuneToneMode toneMode_ = SweepTuneToneMode::sweep;
    std::optional<std::int64_t> editing_;
    bool typing_ = false;
    std::set<std::pair<std::int64_t, std::int64_t>> keptApart_;
    std::optional<Asking> asking_;
    std::optional<Outcome> outcome_;
    std::optional<std::string> savedName_;
    std::optional<std::string> noAnswer_, failure_, stopFailure_;
    std::int64_t restartsSeen_ = 0;
};

}  // namespace korvel::app
