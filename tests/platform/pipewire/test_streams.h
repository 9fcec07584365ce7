#pragma once
// Real PipeWire clients for tests, on a connection of their own: a player that plays
// tones (and clicks) as a function of the graph's clock position, a recorder of a
// sink's monitor that keeps each frame's graph position, and a virtual sink that goes
// away with its connection. Positions of the player and recorder compare directly
// while both run in one graph.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct pw_thread_loop;
struct pw_context;
struct pw_core;
struct pw_stream;
struct pw_proxy;

namespace korvel::testing {

inline constexpr double kGraphRateHz = 48000.0;

struct Tone {
    double freq_hz;
    double dbfs;
};

class Connection {
public:
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    bool connected() const { return core_ != nullptr; }

protected:
    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
};

// Plays the sum of `tones` on the default output (one sample every graph frame), and
// a full-scale one-sample click at each multiple of `click_period` frames when set.
class Player : public Connection {
public:
    Player(std::vector<Tone> tones, std::uint64_t click_period = 0, const std::string& name = "test.tones");
    ~Player();
    // Sets one of its stream's properties while it plays, as a player changing its mind does.
    void set_property(const std::string& key, const std::string& value);
    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Records a sink's monitor: of `sink`, or, when it is empty, of the default output,
// followed wherever the session manager moves the default. It keeps `seconds` of it,
// and its node is named `name`. A `passive` one neither wakes the sink nor keeps it
// awake: it records only while something plays there.
class Recorder : public Connection {
public:
    explicit Recorder(const std::string& sink, double seconds = 120, const std::string& name = "test.recorder",
                      bool passive = false);
    ~Recorder();
    // Frames recorded so far; frame i was heard at graph position `position(i)`.
    std::size_t frames() const;
    // Frame i's left channel, and its right.
    float sample(std::size_t i) const;
    float right_sample(std::size_t i) const;
    std::uint64_t position(std::size_t i) const;
    // The monotonic time in nanoseconds at which frame i was heard, as the graph's clock
    // tells it: unlike positions, it compares between sinks that drive graphs of their own.
    std::uint64_t time_ns(std::size_t i) const;
    // The time of the first frame heard at or after `since_ns` in a cycle that the node
    // `driver` (its global id) drove: when the recorder ran on that sink's clock first.
    std::optional<std::uint64_t> first_driven_by(std::uint32_t driver, std::uint64_t since_ns) const;
    // Frames of the last graph cycle: the quantum.
    std::uint32_t quantum() const;
    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// A stereo sink that says its sound is heard `frames` after it reaches it, as a device
// with buffering of its own does; what it is given is dropped. Unplugged when destroyed.
class LateSink : public Connection {
public:
    LateSink(const std::string& name, std::uint32_t frames);
    ~LateSink();
    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// A stereo virtual sink; unplugged when destroyed.
class VirtualSink : public Connection {
public:
    VirtualSink(const std::string& name, const std::string& description);
    ~VirtualSink();

private:
    pw_proxy* node_ = nullptr;
};

}  // namespace korvel::testing
