#pragma once
// The engine's work: the reconcile reads the settled default output's volume into
// the status, works out the kind of engine wanted (a chain, the neutral chain for a
// software gain, a silent one for analysis, or none), keeps the running engine when
// it fits and otherwise builds one on that output at its software level, reporting
// a failed build; the audio watch frees what the IO thread retired.
//
// Threads: as `EngineWork` says for each operation.

#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "eq-macos/engine/rates.h"
#include "eq-macos/supervisor/engine_work.h"
#include "eq-macos/supervisor/supervised.h"
#include "eq-macos/supervisor/volume_in_effect.h"
#include "eq-macos/supervisor/want.h"

namespace korvel::engine {

// Whether the output called the engine no cycle for longer than the audio watch's
// interval (a graph at rest), by the server's host time `now`. Any thread.
bool idle(const Shared& sh, std::uint64_t now);

inline constexpr audio::Nanos kReleaseBound = std::chrono::seconds(5);
// A new output's first sound later than this after it became the default is told in
// the log: 100 ms of it are the settle the change waits out, the rest what the machine
// took to start the engine there and the first cycle to come.
inline constexpr audio::Nanos kLateFirstSound = std::chrono::milliseconds(200);

class RunningWork final : public EngineWork {
public:
    explicit RunningWork(Supervised& supervised) : s_(supervised) {}

    OutputObservation observe(audio::ObjectId device) override;
    void forget_after_restart() override {
        s_.forget_watch();
        s_.forget_apps();
    }
    void apply(const Observation& observation) override;
    bool apps_pass() override { return s_.reconcile_apps(); }
    // Follows a rate switch (fades in once the engine runs steadily at the rate, or
    // gives up, telling the user when the device did take the rate), or brings the
    // sound back once a hush set ahead has run out.
    void follow_switch(audio::Instant now) override;
    // A chain the IO procedure could not adopt is prepared again whole and put in its
    // place while the plugin revisions still hold; otherwise the daemon is asked, once
    // per chain, to plan again.
    void refresh_chain() override;
    std::optional<audio::Nanos> switch_wait(audio::Instant now) override;
    bool handoff_pending() override;
    bool silenced_for_change() override;
    // The audio watch, every 250 ms while something is under way. An output hand-off
    // the daemon does not release within `kReleaseBound` is released here, with one
    // line, so that a daemon that never answers cannot keep the output silent for good.
    void look_at_audio() override;
    void refresh_stimulus() override;
    bool at_rest() override;
    std::optional<audio::Instant> steady_until() override;
    std::uint64_t live_faults() override;
    void teardown() override;

private:
    // What `act` did: the engine part of the status of an engine it built or retuned
    // (`Supervised::running`), or the failure of a build that failed.
    struct Acted {
        std::optional<Status> part;
        std::optional<Error> failure;
    };

    // Under the chain locks: keeps the running engine (updated in place), retunes it
    // or replaces it, by `fit`. A build that fails is torn down whole. A chain that
    // is `stale` is never played: the silent chain plays until the daemon plans
    // again. An engine for a chain starts guarded: silent until the daemon releases
    // its gate (when hand-offs are gated), then the wanted chain fades in when it was
    // planned for this output, or the flat sound after a quarter second.
    Acted act(audio::ObjectId device, const std::optional<std::string>& uid, Want want, Fit fit, bool stale);
    // Under the engine lock: what decides whether the running engine fits, from the
    // engine and the observation, for a want that is not silent.
    FitFacts fit_facts(const Engine& engine, audio::ObjectId device, const Observation& observation);
    // Under the engine lock and the chain locks: a kept engine takes the neutral or
    // the wanted chain when the want moved between them (the wanted chain only when
    // it is not stale, was planned for this output and nothing holds the output).
    void keep(Engine& engine, Want want, bool planned_here, bool stale);
    // Under the engine lock and the chain locks, after a build or a retune whose
    // output hand-off is guarded: the played chain warms up beside the silent start
    // and fades in, when it was planned for this output.
    void hand_played(Engine& engine, const std::optional<std::string>& uid, const std::optional<Chain>& played,
                     Want want, bool stale);
    // Under the engine lock: how long ago the change that a new or retuned engine's
    // guarded hand-off answers began (the output change, or the running gate's start).
    std::uint64_t guard_elapsed(const Engine& engine, bool output_changed);
    // The software gain a new or retuned engine starts with: none while a rate switch
    // is still watched.
    double start_gain();
    // Gated hand-offs: a playing engine about to change (rebuilt, retuned or torn
    // down) is first hushed for the output it will serve; true while the daemon has
    // not released that hush (the reconcile then changes nothing). A kept engine
    // whose hush was released is heard again. An engine that follows its output's new
    // rate in place (`follows_rate_in_place`, `planned`: the wanted chain was planned for
    // this output and is not stale) is not hushed.
    bool hushed_for_change(const std::optional<std::string>& uid, Want want, Fit fit, bool planned);
    // While a rate switch is followed, the line saying what the reconcile makes of
    // the engine.
    // The steps of `apply`. The software level for the output, and the watch on its volume.
    void follow_volume(const Observation& observation, const Status& previous, const VolumeInEffect& effect);
    // The apps and the running engine as they are now, for the choice of what to run;
    // `observed` gets how the engine fits the output found.
    WantFacts gather_facts(const Observation& observation, const std::optional<audio::ObjectId>& device,
                           std::optional<FitFacts>& observed);
    // Whether the wanted chain was planned for plugin revisions that changed since.
    bool wanted_stale();
    void switch_line(Fit fit, const std::optional<FitFacts>& observed, const Observation& observation);
    // Publishes the previous status with the pending hand-off and the new reading.
    void publish_held(const Status& previous, const Observation& observation, const VolumeInEffect& effect);
    // Tears the running engine down (outside the engine lock).
    void tear_down();
    // Takes the running engine out, for the caller to tear down outside the engine lock.
    // The next engine may get the same device ids (PipeWire reuses them), so its death is
    // told afresh.
    std::unique_ptr<Engine> take_engine();
    // A failed build or a missing output: the status's error when processing is
    // needed; otherwise the analysis line, `analysis_failed`, and no error.
    std::optional<std::string> failure_text(const Error& error, bool processing);
    // Builds the status from the engine part `part` of an engine just built or
    // retuned, or else from the running engine, with the hand-off it holds (or with
    // `error`), and publishes it when it changed, while it holds a hand-off, or when
    // its volume reading is newer than the one last published. Supervisor thread.
    void publish_status(const std::optional<std::string>& error, const Observation& observation,
                        const VolumeInEffect& effect, const std::optional<Status>& part);
    // Audio-watch thread, under the engine lock: once the engine built for a new output
    // has sounded, one line when that came later than `kLateFirstSound` after the
    // change, saying how much of it went before the engine started and how much after.
    void tell_late_first_sound(const Engine& engine);

    Supervised& s_;
    // Audio-watch thread: the output hand-off the daemon has been asked to release
    // (its token) and since when, so that one it never releases ends by itself.
    std::optional<std::pair<std::uint64_t, audio::Instant>> unreleased_;
    // The processing latency last told to the server, by aggregate.
    std::optional<std::pair<audio::ObjectId, std::uint32_t>> told_latency_;
    AppsView apps_;               // the apps as this reconcile found them
    bool rebuild_asked_ = false;  // a rebuild was asked of this reconcile
    // The running engine as this reconcile found it: (output device, rate, silent).
    std::optional<std::tuple<audio::ObjectId, double, bool>> engine_seen_;
};

}  // namespace korvel::engine
