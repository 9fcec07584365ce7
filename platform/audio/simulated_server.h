#pragma once
// An audio server simulated in memory: output devices with volume controls and
// rates, processes that play sources, process taps, private aggregate devices and
// IO procedures driven at buffer cadence, and a "speaker" per output device that
// records what it played.
//
// Two ways to drive it:
// - manual: the clock moves only in `advance`, which runs every IO cycle that falls
//   due on the calling (test) thread, delivers notifications on the notification
//   thread and lets every enlisted thread come to rest before it returns. The
//   thread that made the server drives it: a timed wait on the clock from that
//   thread (an operation that sleeps) advances the world to the wait's deadline.
//   Other threads that are not enlisted wait until the test advances the clock;
// - real time: one IO thread per output device and the real clock.
//
// What a tap hears: the processes playing on the aggregate's main device that the
// tap's description captures. A process captured by a tap that mutes when tapped is
// silent on its device while that tap's aggregate runs an IO procedure; a tap that
// always mutes silences it from its creation. The speaker records the digital
// signal sent to the device (hardware volume and mute are reported, not applied).

#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/model_server.h"

namespace korvel::audio {

// What a process plays: interleaved stereo float32 at the device's rate.
struct Source {
    enum class Kind { silence, sine, noise, file };
    Kind kind = Kind::silence;
    double freq_hz = 0;
    double level_dbfs = -20;
    std::uint32_t seed = 1;
    // For a file: its samples, stereo interleaved, at `file_rate_hz`.
    std::shared_ptr<const std::vector<float>> samples;
    double file_rate_hz = 0;

    static Source silence() { return {}; }
    static Source sine(double freq_hz, double level_dbfs);
    static Source noise(double level_dbfs, std::uint32_t seed = 1);
    // Reads a sound file (WAV and what libsndfile reads); mono plays on both sides.
    // Throws std::runtime_error with a sentence when the file does not read.
    static Source file(const std::string& path);
};

struct VolumeControl {
    double db = 0;
    double min_db = -64;
    double max_db = 0;
    bool settable = true;
};

struct MuteControl {
    bool on = false;
    bool settable = true;
};

struct DeviceSpec {
    std::string uid;
    std::string name;
    Transport transport = Transport::built_in;
    double rate_hz = 48000;
    std::vector<Range> rates;  // empty: just `rate_hz`
    bool rate_settable = true;
    std::uint32_t output_channels = 2;
    std::uint32_t output_terminal = terminal::speaker;
    // Bits per sample of the output stream's physical format; 0: its format cannot be read.
    std::uint32_t output_bits = 0;
    std::uint32_t input_channels = 0;  // a microphone stream when not 0
    std::uint32_t input_terminal = terminal::microphone;
    std::uint32_t buffer_frames = 512;
    // Per element: 0 the main control, 1 and 2 the channels.
    std::array<std::optional<VolumeControl>, 3> volume{VolumeControl{}, std::nullopt, std::nullopt};
    std::array<std::optional<MuteControl>, 3> mute{MuteControl{}, std::nullopt, std::nullopt};
    bool virtual_main_volume = false;
    bool virtual_main_settable = true;
    std::int32_t hog_pid = -1;
};

struct ProcessSpec {
    std::int32_t pid = 0;
    std::string bundle_id;
    Source source;
    bool playing = false;
    bool running_input = false;
    std::string device_uid;  // empty: follows the default output
    // Its player is one the session manager links to no output: the server names it
    // among the unlinked players.
    bool unlinked = false;
};

// Which calls a fault applies to.
enum class Call {
    has, is_settable, get_size, get, set, add_listener, remove_listener, create_process_tap,
    destroy_process_tap, create_aggregate_device, destroy_aggregate_device, create_io_proc,
    destroy_io_proc, start, stop,
};

// A scripted failure: the next matching call (or every one, when `always`) answers
// `status` without doing anything; with `wrong_size` a `get` succeeds with a reply
// of the wrong size instead (an empty value).
struct Fault {
    Call call = Call::get;
    std::optional<ObjectId> object;
    std::optional<Selector> selector;
    Status status = status::unspecified;
    bool always = false;
    bool wrong_size = false;
};

// What exists right now; a torn-down engine leaves only the world's own objects.
struct Census {
    std::size_t devices = 0;     // output devices, aggregates not counted
    std::size_t processes = 0;
    std::size_t taps = 0;
    std::size_t aggregates = 0;
    std::size_t io_procs = 0;
    std::size_t running_io_procs = 0;
    std::size_t listeners = 0;             // all registrations
    std::size_t system_listeners = 0;      // on the system object
    std::size_t pending_notifications = 0;
    friend bool operator==(const Census&, const Census&) = default;
};

class SimulatedServer final : public ModelServer {
public:
    enum class Mode { manual, real_time };

    // An empty world (no device) with this process registered as a process object
    // that plays nothing, as the daemon sees itself.
    explicit SimulatedServer(Mode mode);
    ~SimulatedServer() override;
    SimulatedServer(const SimulatedServer&) = delete;
    SimulatedServer& operator=(const SimulatedServer&) = delete;

    // --- Server ---
    KORVEL_MODEL_SERVER_CALLS
    std::optional<std::string> process_path(std::int32_t pid) override;
    bool knows_responsibility() override;
    std::int32_t responsible_pid(std::int32_t pid) override;
    std::optional<BundleRecord> open_bundle(const std::string& path) override;
    // The world's own process has a pid no real process can have (Linux numbers them
    // up to 2^22), so neither the test's real pid nor a script's stands for it.
    static constexpr std::int32_t kOwnPid = (1 << 22) + 1;
    std::int32_t own_pid() const override { return kOwnPid; }

    // --- scripts (any thread but a listener or IO procedure) ---
    // Adds an output device; the first one becomes the default output.
    ObjectId add_device(const DeviceSpec& spec);
    // The device goes away: it reports not alive, leaves the device list, and the
    // default output moves to the first device left (or none).
    void unplug(const std::string& uid);
    // Without `told`, the default output's listeners hear of it only at
    // `tell_default_output`: a notification that comes late, after a client may have
    // read the new default for another reason.
    void set_default_output(const std::string& uid, bool told = true);
    void tell_default_output();
    ObjectId add_process(const ProcessSpec& spec);
    // Adds the processes together, between two of the devices' cycles: what they play
    // begins on the same sample, as a world's players do (one added a cycle after another
    // would play a cycle ahead of it, out of phase).
    std::vector<ObjectId> add_processes(const std::vector<ProcessSpec>& specs);
    void remove_process(std::int32_t pid);
    void play(std::int32_t pid, const Source& source);
    void stop_playing(std::int32_t pid);
    void set_running_input(std::int32_t pid, bool running);
    // Whether the session manager links the process's player to no output (see
    // `ProcessSpec::unlinked`); the unlinked players' listeners hear of a change.
    void set_unlinked(std::int32_t pid, bool unlinked);
    // The machine's processes beyond the audio server's list: the executable of `pid`
    // and the process responsible for it (0: itself).
    void set_executable(std::int32_t pid, const std::string& path, std::int32_t responsible_pid = 0);
    // An application bundle at `path` (ending in ".app") that opens with this record.
    void add_bundle(const std::string& path, const BundleRecord& bundle);
    // Whether the platform can tell which process is responsible for another (it can
    // from the start).
    void set_knows_responsibility(bool knows);
    // How the device takes a new nominal rate: after `relock` (the value and its
    // notification change then), or refused with `refusal` when that is not ok.
    void set_rate_behaviour(const std::string& uid, Nanos relock, Status refusal = status::ok);
    // A volume moved by the user (keys, system settings): notifies like a write.
    void set_volume(const std::string& uid, std::uint32_t element, double db);
    // The audio server restarts: every object id changes, taps, aggregates and IO
    // procedures are gone, listeners on objects other than the system object too.
    void restart();
    // A stalled device stops calling its IO procedures (its speaker hears nothing).
    void stall(const std::string& uid, bool stalled);
    // Reports a processor overload on the device and on the aggregates it clocks.
    void overload(const std::string& uid);
    // The rate every tap reports as its format (0: the rate of the device it plays
    // through), for a tap the server converts.
    void set_tap_rate(double rate_hz);
    // Aggregates made from now on list their tap streams before the main device's
    // own input streams instead of after them.
    void set_taps_first(bool first);
    // The device's sample time jumps ahead by `frames` at its next cycle (a glitch
    // the IO procedure sees in its time stamps).
    void glitch(const std::string& uid, double frames);
    void inject(const Fault& fault);
    void clear_faults();
    // Whether a notification queued before its listener was removed still arrives
    // (the platform may do this); off by default: such notifications are dropped.
    void set_late_delivery(bool late);
    Census census() const;

    ObjectId device_id(const std::string& uid) const;      // no_object when absent
    ObjectId process_id(std::int32_t pid) const;           // no_object when absent
    std::optional<TapDescription> tap_description(ObjectId tap) const;
    double volume_db(const std::string& uid, std::uint32_t element) const;

    // The speaker of an output device: the frames it played since the last take
    // (stereo interleaved; at most the last 60 seconds are kept), while speakers keep
    // what they play.
    std::vector<float> take_played(const std::string& uid);
    // Whether speakers keep what they play for `take_played` (they do from the start).
    // Turning it off drops what they hold and keeps nothing more; recordings to files
    // go on regardless.
    void keep_played(bool keep);
    // Also writes what the device plays to a float WAV file from now on, until the
    // device goes or the server ends. Throws std::runtime_error when it cannot.
    void record_to(const std::string& uid, const std::string& path);
    // Also writes what a listener hears: the same signal through the device's own
    // volume and mute.
    void hear_to(const std::string& uid, const std::string& path);

    // --- manual mode (the test thread) ---
    ManualClock& manual_clock();
    // Moves the clock on by `duration`, running each IO cycle and timer on its
    // instant and letting every enlisted thread rest after each step.
    void advance(Nanos duration);
    // Lets every enlisted thread (the notification thread among them) come to rest.
    void settle();

private:
    std::mutex& model_mutex() override;
    Status read_model(Reading reading, ObjectId object, const Address& address, Value& out,
                      const Value* qualifier) override;
    Status model_settable(ObjectId object, const Address& address, bool& settable) override;
    Status create_aggregate_locked(const AggregateDescription& description, ObjectId& device);
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::shared_ptr<Clock> clock_;
    Mode mode_;
};

}  // namespace korvel::audio
