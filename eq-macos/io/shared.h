#pragma once
// What the real-time IO procedure and the control threads share for one built
// engine, and the IO procedure itself.
//
// Threads: `Shared` is built whole on the supervisor thread before the IO procedure
// is created, and freed only after it was stopped and destroyed. The IO thread
// ("IO") never allocates, frees, blocks, logs or calls the audio server's device
// interface: it only try-locks `handoff_mutex`, and everything else it shares is an
// atomic or written before the IO procedure starts. Whatever it gives up it parks
// in `handoff` for a control thread to free.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "eq-core/equalizer.h"
#include "eq-core/output.h"
#include "eq-macos/io/clip_bell.h"
#include "eq-macos/io/envelope.h"
#include "eq-macos/io/health.h"
#include "eq-macos/io/output_handoff.h"
#include "eq-macos/io/passes.h"
#include "eq-macos/io/stimulus.h"
#include "platform/audio/server.h"

namespace korvel::engine {

// Chain ids: the first is 1, 0 means none. Any thread.
extern std::atomic<std::uint64_t> CHAINS;
std::uint64_t next_chain_id() noexcept;

// The thread inside the IO procedure, or a default id. Any thread.
extern std::atomic<std::thread::id> IO_THREAD;

inline constexpr std::size_t kChunkFrames = 4096;
inline constexpr std::size_t kAnalysisSamples = 16384;
inline constexpr std::size_t kSlots = 8;

// The tap-watch table before an engine's taps are watched.
extern const std::array<std::atomic<std::uint32_t>, kSlots> UNWATCHED;

// One per-app slot tap as the IO procedure mixes it.
struct Slot {
    std::atomic<double> gain{0};          // target gain; placement writes
    double current = 0;                   // IO
    std::atomic<std::uint8_t> mode{0};    // 0 off, 1 before the equaliser, 2 direct
    std::atomic<std::uint32_t> token{0};  // arming token; placement writes, IO clears by CAS
    std::uint32_t seen_token = 0;         // IO
    double elapsed = 0;                   // IO
    double confirmed = 0;                 // IO
    double slow = 0, fast = 0;            // set before the start, then IO
    std::uint8_t speed = 0;               // IO
};

// What control threads hand to the IO thread and what it hands back for freeing.
// Guarded by `Shared::handoff_mutex`; the IO thread only try-locks it. What the IO
// thread looks at every cycle comes first, together; the picture (which it writes only
// when the live chain changed) and what control threads alone use come last.
struct Handoff {
    bool has_limiter_change = false;
    bool quick = false;
    std::unique_ptr<eq::Stage> limiter_change;  // null with the flag: remove the limiter
    std::unique_ptr<eq::Equalizer> next;
    std::uint64_t next_id = 0;
    std::unique_ptr<eq::Equalizer> retired;
    std::unique_ptr<eq::Stage> retired_limiter;
    struct Fresh {
        output_handoff::Pair pair;
        std::uint64_t id = 0;
    };
    std::optional<Fresh> fresh;
    std::optional<output_handoff::Pair> retired_pair;
    std::optional<output_handoff::Candidate> candidate;
    std::optional<eq::Graph> graph;
    // The output the engine's hush (`Shared::hush_token`) was set for; control
    // threads only.
    std::string hush_uid;
};

class Shared {
public:
    // Supervisor thread. `server` gives host time and the engine's clock; it must
    // outlive the record. Allocates every buffer at full size.
    Shared(audio::Server& server, std::unique_ptr<eq::Equalizer> equalizer, bool silent, unsigned input_index,
           unsigned input_count, double software_gain);
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    // IO thread. One cycle.
    void render(const audio::BufferList& input, audio::BufferList& output,
                const audio::TimeStamp& output_time) noexcept;

    // Control thread, before the start: the guarded output hand-off (silent, flat,
    // waiting for a candidate or a quarter second). `elapsed_ns`: time since the
    // change that led to this engine began.
    void begin_guarded_output_handoff(std::uint64_t elapsed_ns, bool hold);

    // Any thread holding the engine: the gate's pending hand-off token, if any.
    std::optional<std::uint64_t> pending_handoff() const noexcept;
    // Any thread holding the engine: the chain plays steadily.
    bool chain_plays(std::uint64_t id) const noexcept;
    // Any thread holding the engine: the raw-clock nanoseconds the gate and the
    // stimulus read.
    std::uint64_t now_ns() const noexcept;

    // Readers under the engine lock.
    struct Reading {
        bool clipped;
        float peak;
    };
    Reading take_level() noexcept;
    float take_limiter_gain() noexcept;
    // Newest `n` analysis samples, oldest first (n at most 16,384); zeros where the
    // ring holds nothing written since the analysis was last wanted.
    void latest_output(float* out, std::size_t n) const noexcept;

    // --- fixed at construction ---
    const double rate;
    const bool silent;
    const unsigned input_index;
    const unsigned input_count;

    // --- shared fields (how each is guarded is said beside it) ---
    std::atomic<const std::array<std::atomic<std::uint32_t>, kSlots>*> watch{&UNWATCHED};
    std::optional<output_handoff::Gate> gate;  // set before the start; then IO (marks atomic)
    stimulus::Stimulus stimulus;
    std::array<Slot, kSlots> slots;
    output_handoff::Pair live;  // the played equaliser and renderer: IO only after the start
    std::mutex handoff_mutex;
    Handoff handoff;  // guarded by handoff_mutex
    std::atomic<double> software_gain;
    std::atomic<std::uint64_t> faults{0};
    // Rung by the IO thread when `faults` rises; it outlives the record (the supervisor
    // state keeps it across rebuilds). Set before the start; none in bare records.
    ClipBell* clip_bell = nullptr;
    std::atomic<double> last_jump{0};
    std::atomic<std::uint32_t> jumps{0};
    std::atomic<std::uint32_t> timed_cycles{0};
    health::Meter meter;
    envelope::Envelope envelope;  // IO; closed by control only before the start
    std::atomic<std::uint64_t> playing_id{0}, steady_id{0}, asked_id{0}, waiting_id{0};
    // The id of the last fresh copy staged for the test signal and the id of the chain
    // handed by the daemon that it copies (through earlier copies); control threads,
    // under the engine lock.
    std::uint64_t fresh_id = 0, fresh_copy_of = 0;
    std::atomic<std::uint64_t> hush_token{0};
    std::atomic<std::uint32_t> peak_out{0};       // f32 bits
    std::atomic<std::uint32_t> limiter_gain;      // f32 bits
    std::atomic<std::uint32_t> latency{0};        // frames the live pair delays the audio by
    std::atomic<bool> clipped{false};
    std::atomic<bool> open{true};
    std::atomic<bool> closed{false};
    std::atomic<bool> released{false};
    // Whether anyone reads the analysis (`latest_output`): the IO thread writes the
    // ring only while it is set, reading it once a cycle. Set before the start and
    // then by control threads under the engine lock. A bare record analyses; the
    // supervisor's engines follow whether a spectrum is watched.
    std::atomic<bool> analysing{true};

private:
    // IO thread, at the start of a cycle that plays a chain: takes what control
    // threads handed over and parks what it gives up, only when the hand-off lock is
    // free this instant (otherwise the next cycle takes it).
    void apply_handoff() noexcept;
    void render_silent(const audio::BufferList& input, audio::BufferList& output, bool analysed) noexcept;

    // What the IO thread follows from one cycle to the next. Made afresh whole
    // (`restart_cycles`) when a cycle does not follow on from the one before: the
    // output's sample time jumped (woken from suspension, cycles the graph skipped) or
    // the cycle's length changed.
    struct CycleState {
        std::optional<double> expected_time;  // the sample time the next cycle starts at
        std::uint64_t output_host = 0;         // the output's own time of the cycle (0 none)
        std::size_t frames = 0;                // the cycle's length (0 none yet)
    };
    // IO thread, each step of one cycle.
    void time_cycle(std::size_t n, std::uint64_t start, const audio::TimeStamp& output_time) noexcept;
    void restart_cycles() noexcept;
    // IO thread, at the first cycle after the output rested (`rested_`), before the
    // cycle's hand-off: the chain that played before the rest (and a candidate warming
    // beside it) is run on silence, its output dropped, for as long as its delay and its
    // bands' settling last (at least its delay, at most a cycle of `n` frames past it).
    // What it still held is the end of the sound before the rest: played now, its last
    // milliseconds would be heard at the head of the next sound, in another phase. Run
    // only when it and the cycle's own render fit in half the cycle (at what a frame cost
    // in the cycles before the rest, `ns_per_frame_`: the cost of this very chain, read
    // afresh from its first cycle when it was handed in shortly before the rest, not of
    // one handed in during the rest).
    void clear_rested_chain(std::size_t n) noexcept;
    // What a chain's cycle reads of its input and output, taken once at its start.
    struct Cycle {
        const audio::Buffer* main = nullptr;
        std::size_t main_frames = 0;
        bool input_ok = false;
        bool analysed = false;
        bool active = false;  // a test signal's lease runs
        std::uint64_t channels = 0;  // the output's, over all its buffers
    };
    void render_chain(const audio::BufferList& input, audio::BufferList& output, std::size_t n, bool analysed) noexcept;
    std::size_t take_main(const Cycle& c, std::size_t s, std::size_t m) noexcept;
    bool renders_from_main(const Cycle& c, std::size_t s, std::size_t m) const noexcept;
    // The one app's tap of a cycle it plays alone at a steady gain: its chunk's samples
    // (none: no such tap) and its gain.
    struct SteadyTap {
        const float* samples = nullptr;
        double gain = 0;
    };
    SteadyTap steady_tap(const audio::BufferList& input, const Cycle& c, std::size_t s, std::size_t m) noexcept;
    void mix_main_and_tap(const Cycle& c, const SteadyTap& tap, std::size_t s, std::size_t m) noexcept;
    bool tap_may_render(const Cycle& c, const SteadyTap& tap) const noexcept;
    // Renders chunk [s, s + m); where it left the rendered chunk.
    const float* render_chunk(const audio::BufferList& input, const Cycle& c, std::size_t s, std::size_t m) noexcept;
    struct Scanned {
        const float* frames;  // the input as the glitch scan reads it (none when silent)
        bool silent;
    };
    Scanned surveyed_input(const float* x, std::size_t m, const passes::Survey& surveyed) noexcept;
    void scan_output(const Scanned& input, const float* x, std::size_t m) noexcept;
    float write_chunk(const float* x, audio::BufferList& output, std::uint64_t total_channels, std::size_t s,
                      std::size_t m) noexcept;
    void finish_cycle(float written_max, bool limiter_was_idle) noexcept;
    // Judges and mixes the per-app slots of chunk [s, s + m) into scratch or direct.
    void mix_slots(const audio::BufferList& input, bool input_ok, std::size_t s, std::size_t m,
                   bool& direct_used) noexcept;
    // A slot tap's buffer of the cycle (no data: none).
    struct SlotInput {
        const float* data = nullptr;
        std::uint32_t channels = 0;
        std::size_t frames = 0;
    };
    // How a slot's chunk is mixed: not at all, at its gain, or carried at the gain it had.
    enum class SlotPlay : std::uint8_t { none, mixed, carried };
    SlotPlay judge_slot(Slot& slot, const std::atomic<std::uint32_t>& watched, const SlotInput& in, std::size_t s,
                        std::size_t m) noexcept;
    void mix_slot(Slot& slot, bool carried, const SlotInput& in, std::size_t s, std::size_t m,
                  bool& direct_used) noexcept;
    // IO thread, once a cycle: whether the cycle writes the analysis ring.
    bool analysis_due() noexcept;
    void write_analysis(const float* buffer, std::size_t frames) noexcept;

    // What every cycle reads and writes comes first, together.
    audio::Server& server_;
    // The chunk's input is made in scratch (the main input and the app taps mixed) and
    // rendered from there into `rendered_`, or taken straight from the main input or the
    // one app's tap and rendered into scratch.
    std::vector<float> scratch_, rendered_;
    bool writing_analysis_ = false;  // IO: the last cycle wrote the analysis ring
    // IO: the output called no cycle for three of its buffers and a tenth of a second
    // before this one, and its own clock went on as long (its graph rested: the speakers
    // slept, the engine was held), not merely a cycle called late.
    bool rested_ = false;
    // IO: the cycle's hand-off changed what it renders (`ns_per_frame_` is read afresh
    // from it).
    bool cost_afresh_ = false;
    double ns_per_frame_ = 0;  // IO: what a frame took to render, the least of the recent cycles
    std::uint64_t graphed_ = 0;  // IO: the live chain's `graph_serial` that `handoff.graph` pictures
    CycleState cycle_;  // IO
    // The taps mixed after the equaliser, the input a warming candidate is given, and
    // the analysis ring: only some cycles use them.
    std::vector<float> direct_, warm_input_, analysis_;
    // The ring in one word, so that a reader takes both halves of one moment: the
    // samples ever written (above `kFreshBits`) and how many of the newest were
    // written since the analysis was last wanted (below, at most the ring's size).
    std::atomic<std::uint64_t> analysis_state_{0};
};

// The registered IO procedure; `client` is the engine's `std::atomic<Shared*>`, the
// record it renders with (none: the output is left as it is).
audio::Status io_proc(audio::ObjectId device, const audio::TimeStamp& now, const audio::BufferList& input,
                      const audio::TimeStamp& input_time, audio::BufferList& output,
                      const audio::TimeStamp& output_time, void* client);

// Whether the calling thread is inside the IO procedure. Any thread.
bool on_io_thread() noexcept;

}  // namespace korvel::engine
