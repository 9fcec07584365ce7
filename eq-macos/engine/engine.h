#pragma once
// One running capture-and-play set: a global process tap, up to eight per-app slot
// taps, a private aggregate device gathering them with the output device, and the IO
// procedure that plays through the stage chain. Prepared by `Engine::start`, undone by
// the destructor in reverse order whether it ran or stopped half way.
//
// Threads: built, changed and torn down only on the supervisor thread (or the thread
// that stops the handle, after the supervisor ended). Chains reach a running engine
// through the hand-offs of chain_handoff.h.

#include <cstdint>
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "eq-core/equalizer.h"
#include "eq-core/preset.h"
#include "eq-core/stage.h"
#include "eq-macos/engine/chain.h"
#include "eq-macos/engine/chain_handoff.h"
#include "eq-macos/engine/device.h"
#include "eq-macos/engine/tap_watch.h"
#include "eq-macos/io/clip_bell.h"
#include "eq-macos/io/shared.h"
#include "eq-macos/support/error.h"
#include "platform/audio/server.h"

namespace korvel::engine {

struct Landing;

namespace apps {
struct Plan;
struct Held;
struct Group;
}  // namespace apps

// One input stream of a device.
struct Input {
    std::uint32_t channels = 0;
    std::uint32_t terminal = 0;
    friend bool operator==(const Input&, const Input&) = default;
};
inline constexpr Input kTapStream{2, 0};

enum class Conversion : std::uint8_t { Same, Converted, Unreadable };
struct TapFormat {
    std::optional<double> rate;
    Conversion conversion = Conversion::Unreadable;
};

// One slot the build is asked to create; empty without a holder.
struct Start {
    std::vector<audio::ObjectId> processes;
    std::optional<std::string> holder;
    double gain = 1.0;
    std::uint8_t mode = 1;
};

struct SlotTap {
    std::string uuid;
    std::vector<audio::ObjectId> processes;
    std::optional<std::string> holder;
    audio::ObjectId tap = 0;
};

// The listener procedures the build installs, with their client data.
struct Listeners {
    audio::Listener changed = nullptr;     // device and stream changes
    audio::Listener overloaded = nullptr;  // processor overloads
    void* client = nullptr;
};

// What `Engine::start` needs besides the output device.
struct StartRequest {
    audio::ObjectId output = 0;
    std::vector<Start> starts;
    std::vector<audio::ObjectId> direct;  // process objects that play around the engine
    std::optional<Chain> chain;
    double software_gain = 1.0;
    std::shared_ptr<eq::StageFactory> limiter;
    bool limiter_now = false;
    bool guarded = false;
    std::uint64_t guard_elapsed_ns = 0;
    bool hold = false;
    bool analysis = false;  // a spectrum is watched: the IO procedure writes the analysis
    Listeners listeners;
    ClipBell* clip_bell = nullptr;  // rung when the clip count rises; outlives the engine
};

class Engine {
public:
    // Supervisor thread. Builds and starts an engine; on failure tears the partial
    // engine down and answers the failed step.
    static std::variant<std::unique_ptr<Engine>, Error> start(audio::Server& server, StartRequest request);

    // Undoes what the record says was created, in reverse order; never fails (each
    // failed call writes a "korvel cleanup:" line).
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Each slot's holder, in slot order.
    std::vector<std::optional<std::string>> holders() const;

    // Control threads, under the engine lock: hands a whole pair through the output
    // hand-off when the engine plays on the output `uid` (answers its chain id);
    // otherwise the pair is dropped.
    static std::optional<std::uint64_t> hand_output_on(Engine& engine, const std::string& uid,
                                                       output_handoff::Pair pair);
    // The hand-offs of chains to a running engine's `shared` (control threads, under
    // the engine lock; eq-macos/engine/chain_handoff.cpp). Each takes the hand-off
    // lock only to move owned objects in and out.
    //
    // Hands a chain (none: the neutral chain) by the road `choose_road` picks.
    // `neutral` is the engine's mark that it plays the neutral chain; it follows what
    // was asked unless the engine is silent or a stage is stale.
    static Handing set_preset(Shared& shared, bool& neutral, const std::optional<Chain>& chain,
                              const std::shared_ptr<eq::StageFactory>& factory, bool factory_changed);
    // In-place hand-off: the new chain id, or the equaliser given back (with the
    // limiter change) when the played chain no longer matches what it was prepared
    // against, or when it is stale.
    static std::variant<std::uint64_t, Prepared> hand_off(Shared& shared, Prepared built);
    // Output hand-off: (false, 0) for a stale pair, else (true, id).
    static std::pair<bool, std::uint64_t> hand_output(Shared& shared, output_handoff::Pair pair);
    // Sets the software gain and asks for the fast ramp.
    static void set_gain_quickly(Shared& shared, double gain);
    // Supervisor thread, at the teardown and before a retune: closes the envelope
    // and waits (on the server's clock, at most `ramps::kFadeOutWait`) for silence:
    // for the cycle after the one that closed it, unless `leaving` (the engine goes to
    // another output): the server stops a procedure only between cycles, so the cycle
    // that closed the envelope hands all of its fade over, and the output left hears
    // nothing more of the engine. Waiting a cycle more there only lengthens the silence
    // before the next output plays (a cycle is up to 43 ms on a graph of 2048 frames).
    static void fade_out(Shared* shared, bool running, audio::Server& server, bool leaving = false);
    // Supervisor thread, under the engine lock: carries a plan of per-app slots out on
    // this engine without rebuilding it (eq-macos/apps/place.cpp): the global tap is
    // widened, the slots retapped and armed, the global tap narrowed. Answers the apps
    // whose setting is not in effect (no slot, or a tap that could not be changed) and
    // whether a slot failed.
    struct Placement {
        std::vector<std::string> not_applied;
        bool failed = false;
    };
    Placement place(const apps::Plan& plan, const std::map<std::string, apps::Group>& groups);
    // Rewrites the global tap to leave out this daemon and `excluded`.
    std::optional<Error> set_global_exclusions(const std::vector<audio::ObjectId>& excluded);

    // What a retune plays at the aggregate's new rate.
    struct Retuning {
        std::optional<Chain> chain;  // the played chain (none for a silent engine)
        double software_gain = 1.0;
        std::shared_ptr<eq::StageFactory> limiter;  // built at once when given
        bool guarded = false;                       // the output hand-off is guarded
        std::uint64_t guard_elapsed_ns = 0;
        bool hold = false;
    };
    // Follows the aggregate to its new nominal rate keeping the taps, the aggregate
    // device and the IO procedure's registration (eq-macos/engine/retune.cpp), in two
    // steps. Supervisor thread, outside the engine lock, while this engine plays on: the
    // new `Shared` at the new rate, its chain starting from silence (its limiter's delay
    // line full and faded in, its volume ramp at its level), so that the sound it plays
    // first is whole. Answers the failed step ("read sample rate").
    Result<std::unique_ptr<Shared>> retuned(const Retuning& request);
    // Supervisor thread, under the engine lock: the IO procedure stops, `next` takes the
    // old record's place (with the tap watch, the slots' apps and gains, and whether it
    // analyses) and the procedure starts again. It opens over 5 ms, or starts open when
    // `asleep`: the output called the engine no cycle for a while (the speakers sleep),
    // so what it played last has long died away and it plays the next sound from its
    // first frame, as an engine kept through the sleep does. Awake, the caller fades the
    // engine out first with `fade_out`, outside the engine lock, since the fade waits on
    // the server's clock. Answers the failed step ("stop audio", "start audio").
    std::optional<Error> retune(std::unique_ptr<Shared> next, bool asleep);

    TapFormat tap_format;
    std::string uid;
    std::string name;
    std::vector<Input> inputs;
    std::string tap_uuid;
    std::vector<audio::ObjectId> exclusions;
    std::vector<SlotTap> slots;
    std::vector<std::uint32_t> watched;  // the taps whose descriptions are listened to
    Landing* landing = nullptr;          // their tap watch (never freed once listened with)
    std::optional<audio::IoProcId> proc_id;
    bool listening = false;
    std::unique_ptr<Shared> shared;
    // The IO procedure's client: the `Shared` it renders with, replaced only while
    // the procedure is stopped.
    std::atomic<Shared*> io_target{nullptr};
    audio::ObjectId tap = 0;
    audio::ObjectId aggregate = 0;
    audio::ObjectId output = 0;
    audio::ObjectId own_process = 0;
    std::uint32_t last_token = 0;
    bool started = false;
    bool settable = false;
    bool short_of_slots = false;
    bool neutral = false;

private:
    Engine(audio::Server& server, Listeners listeners) : server_(server), listeners_(listeners) {}
    std::optional<Error> build(StartRequest& request);
    // The steps of `build`, in its order; each answers the step that failed.
    // Listens to the output device's properties.
    std::optional<Error> watch_output(audio::ObjectId device);
    // Whether the output is alive, this process's object, the output's UID and name.
    std::optional<Error> read_output();
    // The slot taps and the global tap, and the watch on their descriptions; `placed`
    // gets the starts of the slots made.
    std::optional<Error> make_taps(const StartRequest& request, std::vector<Start>& placed);
    std::optional<Error> make_aggregate();
    // The IO procedure's state at `rate`, with the tap streams from `index` of `channels`.
    void make_io_state(const StartRequest& request, double rate, std::size_t index, std::size_t channels,
                       const std::vector<Start>& placed);
    std::optional<Error> start_io(const std::vector<Input>& aggregate_inputs, std::size_t index, std::size_t taps);
    // The steps of `place`. After the global tap could not be widened: slot `i` keeps its
    // taps and takes `e`'s gain and mode when it holds `e` already; `e` is reported
    // when its processes are not all tapped there.
    void keep_untapped(std::size_t i, const apps::Held& e, const std::map<std::string, apps::Group>& groups,
                       Placement& out);
    // Retaps slot `i` for `e` (none: the slot goes empty) and arms it.
    void retap(std::size_t i, const apps::Held* e, const std::map<std::string, apps::Group>& groups, Placement& out);

    audio::Server& server_;
    Listeners listeners_;
};

// --- build helpers (supervisor thread) ---

// A tap description completed as the engine makes its taps: named "korvel", private,
// muted while tapped when `mute`, else unmuted.
audio::TapDescription describe(audio::TapDescription d, bool mute);
// A stereo global tap of every process but `own_process` and `excluded` (so the
// daemon's own output is never captured), completed by `describe`, with `uuid` when
// one is given.
audio::TapDescription global_tap(audio::ObjectId own_process, const std::vector<audio::ObjectId>& excluded, bool mute,
                                 const std::optional<std::string>& uuid = std::nullopt);
// A stereo mixdown of `processes`, always muted while tapped, with `uuid` when given.
audio::TapDescription mixdown(const std::vector<audio::ObjectId>& processes,
                              const std::optional<std::string>& uuid = std::nullopt);
// A mixdown tap for each start, in order; one that cannot be made is left out with a
// "korvel apps: a slot:" line. The taps made and, in the same order, their starts.
std::pair<std::vector<SlotTap>, std::vector<Start>> create_slots(audio::Server& server, const std::vector<Start>& starts);
// "tapautostart": true unless KORVEL_TAPAUTOSTART is exactly "0".
bool tap_auto_start();
// The private aggregate device "korvel" gathering the taps with the output.
audio::AggregateDescription describe_aggregate(const std::string& tap_uuid, const std::vector<SlotTap>& slots,
                                               const std::string& output_uid);
// The excluded process objects: held slots' processes and the direct list, ascending.
std::vector<audio::ObjectId> exclusions(const std::vector<SlotTap>& slots, const std::vector<audio::ObjectId>& direct);
Result<std::vector<Input>> input_streams(audio::Server& server, audio::ObjectId device);
// Where the tap streams sit among the aggregate's inputs: found and first index.
std::pair<bool, std::size_t> tap_stream(const std::vector<Input>& aggregate, const std::vector<Input>& device,
                                        const Input& tap, std::size_t taps);
std::vector<std::uint32_t> only_the_taps(std::size_t inputs, std::size_t first, std::size_t taps);
std::optional<Error> set_input_usage(audio::Server& server, audio::ObjectId aggregate,
                                     std::optional<audio::IoProcId> proc, const std::vector<std::uint32_t>& usage);
// Reads the global tap's format against the output's rate and writes one line.
TapFormat read_tap_format(audio::Server& server, audio::ObjectId tap, double rate_hz);
// The equaliser an engine starts with (silent when a stage is stale).
std::unique_ptr<eq::Equalizer> planned(const std::optional<Chain>& chain, double rate_hz);


}  // namespace korvel::engine
