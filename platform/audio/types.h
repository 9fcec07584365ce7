#pragma once
// The vocabulary of the audio server layer: object ids, status codes, property
// addresses and typed property values, tap and aggregate descriptions, and the
// buffers and time stamps an IO procedure is called with.
//
// Every server call answers a status code. Values are typed rather than raw bytes,
// but each value still has the byte size the server would answer with, so a caller
// can recognise a reply of the wrong size (and the simulated server can produce one).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace korvel::audio {

using ObjectId = std::uint32_t;
using Status = std::int32_t;

// The system object: default devices, the device and process lists, restarts.
inline constexpr ObjectId system_object = 1;
inline constexpr ObjectId no_object = 0;

// A four-character code as the server packs it: the first character in the most
// significant byte.
constexpr Status four_cc(const char (&text)[5]) {
    return static_cast<Status>((static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) << 24) |
                               (static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 16) |
                               (static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 8) |
                               static_cast<std::uint32_t>(static_cast<unsigned char>(text[3])));
}

namespace status {
inline constexpr Status ok = 0;
// A parameter or a reply of the wrong size.
inline constexpr Status param = -50;
// The device is gone or not a device.
inline constexpr Status bad_device = four_cc("!dev");
// The object has no such property (or control).
inline constexpr Status unknown_property = four_cc("who?");
// The object id names nothing.
inline constexpr Status bad_object = four_cc("!obj");
// The property exists but cannot be written, or the request is refused.
inline constexpr Status illegal_operation = four_cc("nope");
// The value does not fit the property (a rate the device does not offer).
inline constexpr Status unsupported_format = four_cc("!dat");
// The hardware failed without saying why.
inline constexpr Status unspecified = four_cc("what");
// The device plays on at the rate it had: it did not take the one set.
inline constexpr Status rate_not_taken = four_cc("!rat");
}  // namespace status

// Our own selector numbering; names follow what each property means.
enum class Selector : std::uint32_t {
    // system object
    default_output = 1,
    device_list,
    process_object_list,
    service_restarted,
    translate_pid_to_process,  // qualifier: i32 pid; value u32 process object (0 when none)
    translate_uid_to_device,   // qualifier: text UID; value u32 device (0 when none)
    unlinked_processes,        // list of process objects with a playback stream the server's
                               // session manager has left linked to nothing for a while
                               // (PipeWire); told when it changes
    session_manager_exits,     // u32: how often the server's session manager was seen to end
                               // since this connection was made (PipeWire)
    // every object
    name = 20,
    // devices (physical and aggregate)
    device_uid = 40,
    transport_type,
    nominal_rate,           // f64; on the system object, where the server has one, the
                            // rate its graph runs at when nothing is forced
    available_rates,        // list of Range
    is_alive,               // u32
    streams,                // list of stream objects of the scope
    stream_configuration,   // BufferLayout of the scope
    hog_mode,               // i32 pid, -1 when free; on PipeWire the process of a
                            // stream linked as the device's only link (exclusive
                            // or passthrough)
    io_proc_stream_usage,   // StreamUsage, input scope
    processor_overload,     // listen only
    volume_scalar,          // f32 0..1, output scope, element 0..2
    volume_db,              // f32
    volume_range_db,        // Range
    mute,                   // u32 0/1
    virtual_main_volume,    // f32 0..1, output scope, element 0
    db_to_scalar,           // qualifier f32 dB, value f32 scalar
    processing_latency,     // u32 frames an aggregate's IO procedures delay the audio by;
                            // settable where the server passes it on to the graph
    wakes_output,           // u32 0/1, an aggregate's, only where its IO procedures run
                            // just while something plays into its taps: 1 has them run
                            // on the main device's clock all the same (a test signal
                            // played with nothing else playing), 0 lets the graph rest
    // streams
    terminal_type = 80,     // u32
    physical_format,        // StreamFormat the device plays in, as the server negotiated it with
                            // the hardware (its bits those of a sample, floating point too);
                            // absent before that
    // processes
    process_pid = 100,      // i32
    process_bundle_id,      // text
    process_is_running,     // u32
    process_running_input,  // u32
    process_running_output, // u32
    process_devices,        // list of device objects
    process_source_format,  // StreamFormat its output stream plays in, as negotiated with the
                            // server; on the system object: the list of process objects
                            // whose format is known, told whenever one of them changes
    // taps
    tap_description = 120,  // TapDescriptionRef; settable
    tap_format,             // StreamFormat
    tap_uid,                // text
};

enum class Scope : std::uint32_t { global = 0, input = 1, output = 2 };

inline constexpr std::uint32_t main_element = 0;

struct Address {
    Selector selector;
    Scope scope = Scope::global;
    std::uint32_t element = main_element;
    friend bool operator==(const Address&, const Address&) = default;
};

// Transport kinds a device reports.
enum class Transport : std::uint32_t {
    unknown = 0,
    built_in,
    bluetooth,
    bluetooth_le,
    usb,
    hdmi,
    display_port,
    aggregate,
    auto_aggregate,
    thunderbolt,
    firewire,
    pci,
    virtual_device,
    airplay,  // an AirPlay receiver over the network (PipeWire's RAOP sink)
    network,  // any other output over the network (a tunnel, ROC, RTP)
};

// Terminal types of a stream (what it is connected to).
namespace terminal {
inline constexpr std::uint32_t unknown = 0;  // tap streams report this
inline constexpr std::uint32_t speaker = 0x101;
inline constexpr std::uint32_t headphones = 0x102;
inline constexpr std::uint32_t microphone = 0x201;
inline constexpr std::uint32_t line = 0x301;
inline constexpr std::uint32_t digital = 0x401;
}  // namespace terminal

// --- values ---------------------------------------------------------------------

struct Range {
    double min = 0;
    double max = 0;
    friend bool operator==(const Range&, const Range&) = default;
};

// The format of a stream or tap: interleaved float32 at a rate. A process's source
// format also says how its samples are written: bits per sample of an integer format
// (0 when not known), or floating point.
struct StreamFormat {
    double sample_rate = 0;
    std::uint32_t channels = 0;
    std::uint32_t bits_per_channel = 0;
    bool floating = false;
    friend bool operator==(const StreamFormat&, const StreamFormat&) = default;
};

// The channel count of each stream of one direction, in stream order.
struct BufferLayout {
    std::vector<std::uint32_t> channels;
    friend bool operator==(const BufferLayout&, const BufferLayout&) = default;
};

using IoProcId = std::uint64_t;

// Which input streams an IO procedure wants filled: one flag per stream.
struct StreamUsage {
    IoProcId proc = 0;
    std::vector<std::uint32_t> enabled;
    friend bool operator==(const StreamUsage&, const StreamUsage&) = default;
};

enum class TapMute : std::uint32_t {
    unmuted = 0,
    muted = 1,              // the processes are silent on their device always
    muted_when_tapped = 2,  // silent while some client reads the tap
};

// What a process tap captures. `global_excluding`: every process except the listed
// ones; otherwise a mixdown of exactly the listed processes. Always stereo.
struct TapDescription {
    bool global_excluding = false;
    std::vector<ObjectId> processes;
    std::string name;
    bool is_private = false;
    TapMute mute = TapMute::unmuted;
    std::string uuid;  // uppercase hyphenated; made fresh by the factories

    // A stereo tap of every process but `excluded`, with a fresh UUID.
    static TapDescription stereo_global_excluding(std::vector<ObjectId> excluded);
    // A stereo mixdown of `processes`, with a fresh UUID.
    static TapDescription stereo_mixdown(std::vector<ObjectId> processes);
    friend bool operator==(const TapDescription&, const TapDescription&) = default;
};
using TapDescriptionRef = std::shared_ptr<const TapDescription>;

// A fresh random UUID, uppercase hyphenated.
std::string new_uuid();

struct SubTap {
    std::string uid;
    bool drift_compensation = false;
};

// A private aggregate device: taps gathered with a main output device.
struct AggregateDescription {
    std::string name;
    std::string uid;
    std::string main_subdevice;  // UID of the output device that clocks it
    bool is_private = false;
    bool is_stacked = false;
    bool tap_auto_start = false;
    std::vector<std::string> subdevices;  // UIDs
    std::vector<SubTap> taps;
};

using Value = std::variant<std::monostate, std::uint32_t, std::int32_t, float, double, std::string,
                           std::vector<ObjectId>, std::vector<Range>, Range, StreamFormat,
                           BufferLayout, StreamUsage, TapDescriptionRef>;

// The size in bytes the server would answer for this value: 4 for 32-bit numbers, 8
// for f64 and for references (text, tap description), 16 per range, 40 for a
// stream format, 8 + 16 per buffer for a layout, 12 + 4 per stream for a usage,
// 4 per object id; 0 for no value.
std::size_t byte_size(const Value& value);

// --- IO ---------------------------------------------------------------------------

struct TimeStamp {
    static constexpr std::uint32_t sample_time_valid = 1;
    static constexpr std::uint32_t host_time_valid = 2;
    static constexpr std::uint32_t rate_scalar_valid = 4;
    double sample_time = 0;
    std::uint64_t host_time = 0;
    double rate_scalar = 1.0;
    std::uint32_t flags = 0;
};

// One stream's samples, interleaved float32. `data` is null (and `bytes` 0) for an
// input stream the IO procedure did not ask for.
struct Buffer {
    std::uint32_t channels = 0;
    std::uint32_t bytes = 0;
    float* data = nullptr;
    // Every sample is +0.0, as the server knows without reading them (an input nothing
    // played into this cycle); they are still there to read.
    bool silent = false;
};

struct BufferList {
    std::uint32_t count = 0;
    Buffer* buffers = nullptr;
};

// Called on the device's IO thread once per cycle. `output` arrives zeroed, the
// device's channels in order: in one interleaved buffer, or (where the device keeps
// its channels apart and each holds the whole cycle) one mono buffer per channel. The
// answer is ignored.
using IoProc = Status (*)(ObjectId device, const TimeStamp& now, const BufferList& input,
                          const TimeStamp& input_time, BufferList& output, const TimeStamp& output_time,
                          void* client);

// Called on the server's notification thread after the listed properties changed.
// The answer is ignored.
using Listener = Status (*)(ObjectId object, std::uint32_t count, const Address* addresses, void* client);

}  // namespace korvel::audio
