#pragma once
// The real-time chain that plays a preset: the bands (biquad sections per channel, or
// one stage from a bands plugin), a preamp, the plugin stages in chain order and an
// output trim; and the click-free hand-over from a running chain to a new one.
//
// Threads:
// - control (the engine's supervisor): `create`, `prepare`, `bands_only`, `push`,
//   `graph`, destruction. These allocate.
// - audio (the IO procedure): `tick`, `process_interleaved`, `at`, `trim_at`,
//   `take_over`, `adoptable`, `same_as`, `fading`, `settled`, `passes_through`,
//   `history_frames`, `warm_frames`, `take_nonfinite_count`. These never allocate,
//   free, lock or call the system; a chain they displace is returned to be destroyed
//   on the control thread.
// A chain is touched by one thread at a time; the engine hands it over under a lock
// the audio thread only tries to take.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "eq-core/biquad.h"
#include "eq-core/cascade.h"
#include "eq-core/preset.h"
#include "eq-core/sample_passes.h"
#include "eq-core/stage.h"

namespace korvel::eq {

// Most plugin stages a graph describes (one mask bit each).
inline constexpr std::size_t kGraphSlots = 16;
// Longest history, in frames, over which state is still handed on.
inline constexpr std::uint64_t kInheritLimit = 32768;

// What engine control asks of a chain besides its preset.
struct Options {
    std::vector<std::shared_ptr<StageFactory>> stages;
    std::vector<std::shared_ptr<BandsFactory>> bands;
    // Each stage factory's revision when the chain was planned.
    std::vector<std::optional<Revision>> planned;
    double trim_db = 0.0;  // applied only when below 0
    bool matched = false;

    // Whether every factory with a planned revision still reports exactly it
    // (compared over the shorter of the two lists). Control thread.
    bool planned_now() const;
};

// A picture of a running chain that a new one may be prepared against.
struct Graph {
    std::array<std::optional<StageKey>, kGraphSlots> keys{};
    std::size_t channels = 0;
    double fs_hz = 0.0;
    std::uint64_t bands_latency = 0;
    std::size_t count = 0;
    std::array<std::uint64_t, kGraphSlots> warm{};
    std::array<std::uint64_t, kGraphSlots> latencies{};
    std::uint32_t faulted = 0;  // slots whose stage may not be reused

    // The slot's key when the slot exists, has a key and is not faulted.
    std::optional<StageKey> key(std::size_t slot) const noexcept;

    friend bool operator==(const Graph&, const Graph&) = default;
};

// The bands of a chain: biquad sections per channel, or one plugin stage.
struct Bands {
    std::vector<std::vector<Section>> sections;  // per channel, channel 0 first
    std::unique_ptr<Stage> plugin;               // set for plugin bands

    bool is_plugin() const noexcept { return plugin != nullptr; }
};

// The part of the running chain that a prepared chain fades out, and its gain ramps.
struct Edit {
    std::vector<std::unique_ptr<Stage>> old_stages;  // Vacant, or a rebuilt slot's old stage
    Bands old_bands;
    double old_preamp = 1.0;
    double gain_from = 1.0;
    double gain_to = 1.0;
    std::uint64_t ramp_down = 0;
    std::uint64_t mix_start = 0, mix_end = 0;
    std::uint64_t rise_start = 0, rise_end = 0;
    std::uint32_t mask = 0;  // rebuilt slots

    // `count` Vacant stages, empty bands, unit gains, closed windows. Control thread.
    static Edit prepared(std::size_t count, std::uint32_t mask);
};

// Positions at the start of a buffer, for `trim_at`.
struct Positions {
    std::uint64_t position = 0;
    std::uint64_t edit_frame = 0;
    std::uint64_t outgoing_edit_frame = 0;
};

class Equalizer {
public:
    // One plugin stage with what the chain knows of it.
    struct Slot {
        std::unique_ptr<Stage> stage;
        const void* factory = nullptr;  // identity of the StageFactory that built it
        std::optional<StageKey> key;
        std::uint64_t warm = 0;     // bounded history
        std::uint64_t history = 0;  // raw history
        std::uint64_t latency = 0;
        std::uint8_t fault = 0;  // set when a non-finite sample came out of it
    };

    // What plugin bands that reported a revision were built from.
    struct BandsDesign {
        Revision revision;
        Preset preset;
        bool matched = false;
    };

    // --- control thread ---------------------------------------------------------
    // A chain built from scratch. `channels` is 1 to 8.
    static std::unique_ptr<Equalizer> create(const Preset& preset, const Options& options, std::size_t channels,
                                             double fs_hz);
    // A chain that reuses the unchanged stages of the running chain `graph` pictures;
    // falls back to `create`.
    static std::unique_ptr<Equalizer> prepare(const Preset& preset, const Options& options, std::size_t channels,
                                              const std::optional<Graph>& graph, double fs_hz);
    // Bands, preamp and trim with no stages.
    static std::unique_ptr<Equalizer> bands_only(const Preset& preset, const Options& options, std::size_t channels,
                                                 double fs_hz);
    void push(const void* factory, std::unique_ptr<Stage> stage, std::optional<StageKey> key);
    // The picture of this chain; absent with more than 16 stages. Also audio thread:
    // it allocates nothing.
    std::optional<Graph> graph() const noexcept;
    // Names this chain as `graph` pictures it: no other chain, nor this one after a
    // change to its picture (a stage added or faulted, a take-over), answers the same,
    // even one built where a freed chain was. Any thread that holds the chain.
    std::uint64_t graph_serial() const noexcept { return graph_serial_; }

    // --- audio thread -----------------------------------------------------------
    // One frame in place; bit c of the result is set when channel c produced a
    // non-finite sample (replaced by 0).
    std::uint32_t tick(double* frame) noexcept;
    // A whole interleaved buffer in place; a trailing partial frame is left untouched.
    // Where the bands run over blocks, a channel whose block is digital silence and
    // whose section states are all below 1e-10 (1e-6 after a second of silence) is set
    // at rest, its states zeroed; a channel at rest fed silence is not filtered at all
    // (the same +0 comes out).
    void process_interleaved(float* buffer, std::size_t samples) noexcept { process_interleaved(buffer, buffer, samples); }
    // The same from `in` into `out` (which may be `in`; otherwise the two do not
    // overlap): the bits the buffer would hold in place, without copying it first. A
    // trailing partial frame is copied as it is.
    void process_interleaved(const float* in, float* out, std::size_t samples) noexcept;
    Positions at() const noexcept;
    // The output gain at frame offset v of the buffer that started at `p`.
    double trim_at(const Positions& p, std::uint64_t v) const noexcept;
    // Whether trim_at(p, v) is `trim()` for every v: no fade or ramp left from `p` on.
    bool trim_steady_from(const Positions& p) const noexcept;

    // Makes `next` the playing chain in place of `old`. Returns a chain to destroy off
    // the audio thread: for a full hand-over the old chain's own former outgoing chain
    // (usually none), for an edit the emptied old chain.
    static std::unique_ptr<Equalizer> take_over(Equalizer& next, std::unique_ptr<Equalizer> old) noexcept;
    static bool adoptable(const Equalizer& next, const Equalizer& running) noexcept;
    static bool same_as(const Equalizer& next, const Equalizer& running) noexcept;
    // Whether a hand-over is still mixing, and the position at which its fade part ends.
    bool fading() const noexcept;
    std::uint64_t fade_end() const noexcept;
    bool settled() const noexcept;
    bool passes_through() const noexcept;
    std::uint64_t history_frames() const noexcept;
    std::uint64_t warm_frames() const noexcept;
    // Frames after which the chain, started from rest, plays as it goes on playing: its
    // bands' settling (from their poles, 60 dB down) and each stage's own history (an
    // impulse's length for a convolver), stage after stage.
    std::uint64_t settle_frames() const noexcept;
    // Non-finite samples replaced since the last call.
    std::uint64_t take_nonfinite_count() noexcept;

    // --- read-only views (any thread that holds the chain) --------------------
    std::size_t channels() const noexcept { return channels_; }
    double fs() const noexcept { return fs_; }
    double preamp() const noexcept { return preamp_; }
    double trim() const noexcept { return trim_; }
    double trim_db() const noexcept { return trim_db_; }
    std::uint64_t latency() const noexcept { return latency_; }
    std::uint64_t fade() const noexcept { return fade_; }
    std::uint64_t delay() const noexcept { return delay_; }
    bool sequential() const noexcept { return sequential_; }
    bool reloaded() const noexcept { return reloaded_; }
    bool stale() const noexcept { return stale_; }
    bool nonfinite() const noexcept { return nonfinite_; }
    std::uint64_t nonfinite_count() const noexcept { return nonfinite_count_; }
    std::uint32_t rebuilt() const noexcept { return rebuilt_; }
    std::uint64_t rebuilt_warm() const noexcept { return rebuilt_warm_; }
    std::uint64_t kept_warm() const noexcept { return kept_warm_; }
    std::uint64_t warm_cap() const noexcept { return warm_cap_; }
    std::uint64_t bands_warm() const noexcept { return bands_warm_; }
    bool prepared() const noexcept { return prepared_against_.has_value(); }
    // The picture of the running chain this one was prepared against, if any.
    const std::optional<Graph>& prepared_against() const noexcept { return prepared_against_; }
    const Bands& bands() const noexcept { return bands_; }
    const std::vector<Slot>& stages() const noexcept { return stages_; }
    const std::optional<Edit>& edit() const noexcept { return edit_; }
    const Equalizer* outgoing() const noexcept { return outgoing_.get(); }

private:
    Equalizer() = default;

    void run_bands(Bands& bands, double preamp, double* frame) const noexcept;
    double edit_gain(std::uint64_t t) const noexcept;
    double current_gain() const noexcept;
    std::uint64_t remaining_rise_wait() const noexcept;
    bool edit_mixing() const noexcept;
    std::uint32_t hand_over_frame(double* frame) noexcept;
    void process_quiet(const float* in, float* out, std::size_t frames) noexcept;
    // Whether every section's state is zero (bit for bit): silence in gives silence out.
    bool bands_at_rest() const noexcept;
    bool heard_throughout(const std::uint64_t* lanes) const noexcept;
    void filter_block(double* frames, std::size_t n, const bool* idle) noexcept;
    std::uint64_t process_heard(const float* from, float* samples, std::size_t n) noexcept;
    static void inherit_bands(Bands& next, Bands& old, bool old_nonfinite) noexcept;
    static bool same_bands(const Equalizer& a, const Equalizer& b) noexcept;
    void full_take_over(Equalizer& old) noexcept;
    void edit_take_over(Equalizer& old) noexcept;
    // The slot's stage gave a non-finite sample: it may not be reused.
    void mark_faulted(Slot& slot) noexcept;
    static std::uint64_t next_graph_serial() noexcept;

    std::optional<Graph> prepared_against_;  // the `graph` this candidate was prepared against
    std::uint64_t graph_serial_ = next_graph_serial();
    std::uint64_t rebuilt_warm_ = 0, kept_warm_ = 0;
    std::uint32_t rebuilt_ = 0;
    std::vector<Slot> stages_;
    Bands bands_;
    std::optional<BandsDesign> bands_design_;
    std::optional<Edit> edit_;
    std::size_t channels_ = 2;
    double fs_ = 48000.0;
    double preamp_ = 1.0;
    double trim_db_ = 0.0, trim_ = 1.0;
    std::uint64_t bands_latency_ = 0, latency_ = 0;
    std::uint64_t bands_warm_ = 0, bands_history_ = 0;
    std::uint64_t delay_ = 0, fade_ = 1, edit_frame_ = 0;
    // Frames since a full hand-over; a chain that never took one over starts past any fade.
    std::uint64_t position_ = kUnbounded;
    std::unique_ptr<Equalizer> outgoing_;
    bool sequential_ = false, reloaded_ = false;
    std::uint64_t warm_cap_ = 0;
    bool stale_ = false;
    bool nonfinite_ = false;
    std::uint64_t nonfinite_count_ = 0;
    // Two channels with the same sections: both can be filtered as one pair.
    bool shared_stereo_ = false;
    // The filter kernels in this processor's arithmetic, the passes into and out of
    // 64-bit frames in its best instructions, and a block of frames in 64-bit floats for
    // the block path (written only by the audio thread): long enough for a whole common
    // IO buffer, so a wavefront's start and end are paid once per buffer. A block that
    // sounds on every channel from its start uses only a piece of it at a time, so that
    // a cycle touches fewer cache lines, for a wavefront's start and end per piece.
    const cascade::Kernels* kernels_ = nullptr;
    const SamplePasses* passes_ = nullptr;
    std::vector<double> scratch_;
    // Frames of digital silence each channel has had in a row on the block path.
    std::uint64_t silent_frames_[kMaxChannels] = {};
    static constexpr std::size_t kScratchFrames = 1024;
    // Frames of a block that sounds throughout taken at a time: 8 KB of stereo doubles.
    static constexpr std::size_t kPieceFrames = 512;
};

// Frames of the standard 5 ms fade at fs: max(1, round(0.005 fs)).
std::uint64_t fade_frames(double fs_hz) noexcept;

}  // namespace korvel::eq
