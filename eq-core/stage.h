#pragma once
// The interfaces through which the equaliser drives processing stages that plugins
// supply, and the records that name a stage's configuration.
//
// Threads: factories are called off the audio thread (the engine's supervisor) and may
// allocate. A stage's `tick`, `inherit_state`, `latency`, `history_frames` and
// `same_plugin` are called on the audio thread and must not allocate, lock or block.
// A stage is created, and destroyed, off the audio thread.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

namespace korvel::eq {

struct Preset;

// Most channels a frame holds.
inline constexpr std::size_t kMaxChannels = 8;

// Frame counts: the largest value means unbounded; the one below it, reported as a
// stage's history, means unknown (read as two seconds).
inline constexpr std::uint64_t kUnbounded = std::numeric_limits<std::uint64_t>::max();
inline constexpr std::uint64_t kUnknownHistory = kUnbounded - 1;

// A version of a plugin's stage configuration.
struct Revision {
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    friend bool operator==(const Revision&, const Revision&) = default;
};

// What a running stage was built for.
struct StageKey {
    Revision revision;
    std::size_t channels = 0;
    double fs_hz = 0.0;

    // fs compared bit for bit, so a NaN rate equals itself.
    friend bool operator==(const StageKey& a, const StageKey& b) noexcept;
};

// A processing stage that owns its state.
class Stage {
public:
    virtual ~Stage() = default;

    // Audio thread. One frame in place: frame[0..channels), channels <= kMaxChannels.
    virtual void tick(double* frame, std::size_t channels) noexcept = 0;
    // Audio thread. `count` frames in place, one after the other, `channels` samples
    // each: the same as `tick` on each frame in turn. The default does exactly that,
    // one frame at a time through a frame of kMaxChannels samples; a stage may run the
    // frames in one go.
    virtual void tick_frames(double* frames, std::size_t count, std::size_t channels) noexcept;
    // Audio thread. Takes over the running state of `other`; does nothing when `other`
    // is not of the same kind (implementations check with dynamic_cast).
    virtual void inherit_state(Stage& other) noexcept = 0;
    // Any thread. Delay in frames that the stage adds.
    virtual std::uint64_t latency() const noexcept = 0;
    // Any thread. Frames of input needed after a change before the output settles,
    // latency included; kUnknownHistory when unknown.
    virtual std::uint64_t history_frames() const noexcept = 0;
    // Any thread. Absent when `other` is not a stage of the same plugin; true when both
    // come from the same loaded plugin, false when from another load of its library.
    virtual std::optional<bool> same_plugin(const Stage& other) const noexcept = 0;
};

// The empty stage: marks a slot whose real stage moves in later.
class Vacant final : public Stage {
public:
    void tick(double*, std::size_t) noexcept override {}
    void inherit_state(Stage&) noexcept override {}
    std::uint64_t latency() const noexcept override { return 0; }
    std::uint64_t history_frames() const noexcept override { return 0; }
    std::optional<bool> same_plugin(const Stage&) const noexcept override { return std::nullopt; }
};

// A stage with the revision of the configuration it was built from. `stage` is null
// when the factory built nothing.
struct Built {
    std::unique_ptr<Stage> stage;
    std::optional<Revision> revision;
};

// One plugin's source of stages. Control thread only.
class StageFactory {
public:
    virtual ~StageFactory() = default;
    virtual std::unique_ptr<Stage> build(std::size_t channels, double fs_hz) = 0;
    virtual Built build_revised(std::size_t channels, double fs_hz) = 0;
    virtual std::optional<Revision> revision() const = 0;
};

// A plugin that plays a preset's bands itself. Control thread only.
class BandsFactory {
public:
    virtual ~BandsFactory() = default;
    virtual std::unique_ptr<Stage> build(const Preset& preset, bool matched, std::size_t channels, double fs_hz) = 0;
    virtual std::optional<Revision> revision() const = 0;
    virtual Built build_revised(const Preset& preset, bool matched, std::size_t channels, double fs_hz) = 0;
};

// Two seconds of frames at fs, rounded up; unbounded when fs is not finite.
std::uint64_t two_seconds(double fs_hz) noexcept;

// A stage's history as the hand-over uses it: unknown reads as two seconds, and a
// history below the latency as unbounded.
std::uint64_t bounded_history(std::uint64_t history, std::uint64_t latency, double fs_hz) noexcept;

// a + b, saturating at kUnbounded.
constexpr std::uint64_t add_frames(std::uint64_t a, std::uint64_t b) noexcept {
    return a > kUnbounded - b ? kUnbounded : a + b;
}

}  // namespace korvel::eq
