#pragma once
// The PipeWire layer's insides, shared by its files: the model of the graph as this
// client follows it (guarded by `mu`), the PipeWire objects (touched with the thread
// loop locked), and the callbacks that keep the one in step with the other.

#include <pipewire/extensions/metadata.h>
#include <pipewire/filter.h>
#include <pipewire/pipewire.h>
#include <pipewire/stream.h>
#include <spa/param/audio/format-utils.h>
#include <spa/param/audio/raw-types.h>
#include <spa/param/audio/raw.h>
#include <spa/param/latency-utils.h>
#include <spa/param/props.h>
#include <spa/pod/builder.h>
#include <spa/pod/iter.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

#include "platform/audio/pipewire/notifier.h"
#include "platform/audio/pipewire/pipewire_server.h"

namespace korvel::audio {

inline constexpr std::uint32_t kMaxFrames = 16384;     // the longest cycle the IO procedure takes whole
inline constexpr std::size_t kMaxTaps = 16;            // taps one aggregate gathers
inline constexpr double kFloorDb = -96.0;              // the bottom of a device's volume range
inline constexpr const char* kTapPrefix = "korvel.tap.";
// On a tap's sink: "true" for the tap of every process but the excluded ones, "false" for a
// mixdown of listed processes.
inline constexpr const char* kTapGlobalKey = "korvel.tap.global";
// The sink a new stream is routed to before its info tells whether it asks for the device
// alone (`lobby`). Of its own class, no "Audio/Sink": the desktop's sound settings do not
// list it as an output, nor does the session manager make it the default one.
inline constexpr const char* kLobbyName = "korvel.lobby";
inline constexpr const char* kLobbyClass = "Audio/Sink/Internal";
inline constexpr const char* kIoPrefix = "korvel.io.";
inline constexpr int kSyncSeconds = 5;
// The "settings" metadata's key naming who forced the graph's rate: {"pid", "rate"}.
inline constexpr const char* kRateOwnerKey = "korvel.rate.owner";
// How long the graph's own rate is forced at most while the sinks renegotiate at it.
inline constexpr std::chrono::milliseconds kReturnWithin{1500};
// How long a running device is given to play at a rate forced, and how often it is asked.
inline constexpr std::chrono::milliseconds kTakeWithin{1500};
inline constexpr int kTakeTries = 3;

inline bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

inline constexpr const char* kPortalAppId = "pipewire.access.portal.app_id";
// The longest text the layer keeps of one of an application's names: what a client
// writes into its own properties is outside input.
inline constexpr std::size_t kMaxAppText = 512;

inline std::string prop(const spa_dict* dict, const char* key) {
    const char* v = dict ? spa_dict_lookup(dict, key) : nullptr;
    return v ? std::string(v) : std::string();
}

// The application a client's or a stream's properties name, each text cut to
// kMaxAppText bytes.
// pipewire-alsa names an ALSA program's client and stream "PipeWire ALSA [<program>]"
// when the program names itself no other way: the program's name is the app's.
inline AppProperties app_props(const spa_dict* dict) {
    auto kept = [&](const char* key) {
        std::string v = prop(dict, key).substr(0, kMaxAppText);
        constexpr std::string_view alsa = "PipeWire ALSA [";
        if (key == std::string_view(PW_KEY_APP_NAME) && v.size() > alsa.size() + 1 && v.rfind(alsa, 0) == 0 && v.back() == ']')
            v = v.substr(alsa.size(), v.size() - alsa.size() - 1);
        return v;
    };
    return AppProperties{kept(kPortalAppId), kept(PW_KEY_APP_ID), kept(PW_KEY_APP_PROCESS_BINARY), kept(PW_KEY_APP_NAME), {}, {}};
}

// PipeWire volumes are linear gains; desktops show their cube root as the slider.
inline double linear_to_db(double linear) { return linear <= 0 ? kFloorDb : std::max(kFloorDb, 20 * std::log10(linear)); }
inline double db_to_linear(double db) { return db <= kFloorDb ? 0.0 : std::pow(10.0, db / 20.0); }

// Channel order of a port: the usual positions first, then by name.
inline int channel_rank(const std::string& channel) {
    static const char* order[] = {"MONO", "FL", "FR", "FC", "LFE", "SL", "SR", "RL", "RR"};
    for (int i = 0; i < static_cast<int>(std::size(order)); ++i)
        if (channel == order[i]) return i;
    return 100;
}


// The position a port's "audio.channel" names ("FL"), or none.
inline std::uint32_t channel_position(const std::string& channel) {
    const std::string_view base = SPA_TYPE_INFO_AUDIO_CHANNEL_BASE;
    for (const spa_type_info* t = spa_type_audio_channel; t->name; ++t)
        if (std::string_view(t->name).substr(0, base.size()) == base && channel == t->name + base.size()) return t->type;
    return SPA_AUDIO_CHANNEL_UNKNOWN;
}


// --- the model ------------------------------------------------------------------------

struct PipeWireServer::Impl {
    struct Node {
        Impl* impl = nullptr;
        std::uint32_t pw_id = 0;
        pw_node* proxy = nullptr;
        spa_hook listener{};
        std::string media_class, name, description, binary, bus, form_factor, factory;
        std::string driver;  // a sink: its ALSA card's kernel driver ("snd_usb_audio"), "" unknown
        bool network = false;  // "node.network": it plays over the network
        bool raop = false;     // an AirPlay (RAOP) sink
        std::int32_t pid = 0;
        std::uint32_t client = SPA_ID_INVALID;
        bool running = false;
        bool suspended = false;  // its state as last told
        bool has_volume = false, has_mute = false, mute = false;
        std::vector<float> volumes;
        ObjectId device = no_object;      // a sink: its device object
        ObjectId out_stream = no_object;  // a sink: its output stream object
        std::string our_target;           // the target this client asked for ("" none)
        AppProperties app;                // a stream: the application it names (no roles)
        std::string role;                 // a stream: its media.role
        // A stream that asked for the device alone (node.exclusive) or plays an encoded
        // format through (passthrough): the session manager links it as the device's only
        // link, and it is never moved into a tap nor its rate forced under it.
        bool exclusive = false, passthrough = false;
        StreamFormat format;              // a stream or a sink: as negotiated (rate 0 before)
        std::int32_t held_by = -1;        // a sink: the pid holding it for itself, as last told
        bool autoconnect = true;          // a stream: the session manager is to link it
        // Its info has come: whether it asks for the device alone is known.
        bool informed = false;
        // Its target as written is the lobby, in place of `our_target`, until its info comes.
        bool lobbied = false;
        // A stream: since when it has been seen linked to nothing, at every look since.
        std::optional<std::chrono::steady_clock::time_point> unlinked_since;
        // A stream in one of this connection's taps that no tap takes any more: since when
        // it has been kept there for a tap that may yet take it (`kLeavingHold`).
        std::optional<std::chrono::steady_clock::time_point> leaving_since;
        // A stream of a process no tap takes yet, routed at its first route into the slot
        // kept for its app (`slot_kept_for`): since when it has waited there for a tap to
        // take its process (`kClaimWait`).
        std::optional<std::chrono::steady_clock::time_point> claim_since;
        std::uint32_t sample_bits = 0;    // its samples' width, floating point too (0 unknown)
        // Whether `format` is the one it plays in. The server lets a node's format go as it
        // suspends, and a format cleared tells no param: the one heard last is kept, as the
        // one it may wake with, but counts only while the node is not suspended.
        bool has_format() const { return !suspended && format.sample_rate > 0; }
    };
    // A proxy bound from the registry goes with its listener.
    static void drop_bound(void* proxy, spa_hook& listener) {
        if (!proxy) return;
        spa_hook_remove(&listener);
        pw_proxy_destroy(static_cast<pw_proxy*>(proxy));
    }
    struct Port {
        std::uint32_t node = 0;
        bool output = false;
        bool monitor = false;
        std::string name, channel;
        std::uint32_t index = 0;
    };
    struct Link {
        std::uint32_t out_node = 0, in_node = 0, in_port = 0;
    };
    // An input port of a tap's sink, bound to follow whether it holds a format: the
    // server sets one on each port as it links it, and a port it suspended while handing
    // a link its buffers keeps none, its link active, for as long as it stays linked
    // (loop thread; `holds_format` read and written with mu held).
    struct TapPort {
        Impl* impl = nullptr;
        pw_port* proxy = nullptr;
        spa_hook listener{};
        bool holds_format = true;  // until its info tells otherwise
        TapPort() = default;
        TapPort(const TapPort&) = delete;
        TapPort& operator=(const TapPort&) = delete;
        ~TapPort() { drop_bound(proxy, listener); }
    };
    // A client connection. Its process is the socket's peer as the kernel tells it, but
    // a protocol server inside PipeWire (pipewire-pulse) is the peer of every client it
    // forwards: such a client's process is the one it declares, once the process table
    // bears that out (`client_process`). Its full properties come with its info, after
    // the registry's few.
    struct Client {
        Impl* impl = nullptr;
        std::uint32_t pw_id = 0;
        pw_client* proxy = nullptr;
        spa_hook listener{};
        std::int32_t pid = 0;           // from the socket's credentials
        std::int32_t declared_pid = 0;  // application.process.id, as the client says
        bool forwarded = false;         // its peer is a PipeWire server process
        std::int32_t process = 0;       // the process key its streams get (0: none yet)
        AppProperties app;              // the application it names (no roles)
        bool session_manager = false;   // it is the server's session manager
        Client() = default;
        Client(const Client&) = delete;
        Client& operator=(const Client&) = delete;
        ~Client() { drop_bound(proxy, listener); }
    };
    struct StreamObj {
        ObjectId device = no_object;
        Scope scope = Scope::output;
        std::uint32_t channels = 2;
        std::uint32_t terminal = terminal::unknown;
    };
    struct Run;
    // A tap's node: a capture stream of this connection that the graph sees as a sink.
    // Its process hands each cycle's sound to the IO procedures that read it (data loop
    // thread), which run in the same wake-up as the last of their taps. Destroyed with
    // the loop locked; the server takes it down with the connection too.
    struct TapNode {
        static constexpr std::size_t kFeeds = 4;  // procedures one tap feeds at once
        pw_stream* stream = nullptr;
        // Its stream's listener, held apart: a stream connected anew takes a listener of
        // its own while the one before is still there.
        std::unique_ptr<spa_hook> listener = std::make_unique<spa_hook>();
        // The procedures it feeds and its index among each one's taps. Written by the
        // loop thread with mu held (index before run), read by the data loop thread; a
        // run is freed only after its slots are cleared and the data loop has passed.
        std::array<std::atomic<Run*>, kFeeds> runs{};
        std::array<std::atomic<std::uint32_t>, kFeeds> index{};
        std::atomic<spa_io_position*> position{nullptr};  // the graph's clock, as the stream was told
        // The latency downstream of it that its procedure told it last (loop thread).
        std::optional<spa_latency_info> latency;
        std::string group;  // the node group it was put in ("" its own; loop thread)
        // The rate of the format the server set on it, 0 while it holds none (loop thread).
        double format_rate = 0;
        // When it was last suspended to take another rate, until it tells the format it
        // took (loop thread). Suspended again while the server hands it the buffers of the
        // new format, it was left without them: its player's sound no longer reached it.
        std::optional<std::chrono::steady_clock::time_point> renegotiating;
        Impl* impl = nullptr;
        // Its bit among the taps' in a lane's `involved` and the lanes node's `covered`,
        // none other alive holding it (kNoTapBit: more taps than bits, never read by lanes).
        std::uint32_t bit = 0;
        // Data loop thread: the cycles in a row its sink's sound was its lanes' sum, while
        // read from them.
        mutable std::atomic<std::uint32_t> agreed{0};
        // Data loop thread: per side, the buffers it was handed holding any sound (a
        // sample not zero). The loop thread reads them to tell a tap a link of which the
        // server left without buffers: that side holds only zeros however its players play.
        std::array<std::atomic<std::uint64_t>, 2> sounded{};
        // Loop thread: those counts when the server last set its format, and when; since
        // when a player has played into it with a side still silent since; and whether
        // it was connected anew and has not held sound on both sides since.
        std::array<std::uint64_t, 2> sounded_at_format{};
        std::optional<std::chrono::steady_clock::time_point> format_set, starved_since;
        bool anew_unheard = false;
        // Loop thread: the stream it was connected anew with, and that stream's listener,
        // until the new stream's node stands with as many input ports and takes its place;
        // since when it has waited, the rate of the format the old stream held then, and
        // the error the new stream went to meanwhile ("" none: it still waits).
        pw_stream* anew = nullptr;
        std::unique_ptr<spa_hook> anew_listener;
        spa_io_position* anew_position = nullptr;  // the graph's clock, as the new stream was told
        std::optional<std::chrono::steady_clock::time_point> anew_since;
        double anew_old_rate = 0;
        std::string anew_failed;
        // Loop thread: how many of its sides have held no sound since its last format.
        std::size_t silent_sides() const noexcept {
            std::size_t silent = 0;
            for (std::size_t side = 0; side < sounded.size(); ++side)
                silent += sounded[side].load(std::memory_order_relaxed) == sounded_at_format[side] ? 1 : 0;
            return silent;
        }
        TapNode() = default;
        TapNode(const TapNode&) = delete;
        TapNode& operator=(const TapNode&) = delete;
        ~TapNode() {
            if (anew) {
                spa_hook_remove(anew_listener.get());
                pw_stream_destroy(anew);
            }
            if (!stream) return;
            spa_hook_remove(listener.get());
            pw_stream_destroy(stream);
        }
        void attach(Run* run, std::uint32_t k);
        void detach(Run* run);
    };
    static constexpr std::uint32_t kNoTapBit = 32;  // a tap's bit past the 32 that fit in a word
    // Around a move of this client's from tap to tap, each stream of both taps plays into
    // a lane of its own beside its tap's sink: a port pair of this connection's lanes node
    // that it links there itself. The session manager moves a stream by taking its old
    // links down and only then linking it anew, and which cycle a sink's sound first or
    // last holds it in is told nowhere; its lane stays linked meanwhile, and the
    // procedures count its sound in one tap or the other from the cycle the move is asked
    // on: never cut off, never twice.
    static constexpr std::size_t kMaxLanes = 32;
    struct Lane {
        std::array<std::atomic<void*>, 2> ports{};  // the filter's port data, left and right
        std::atomic<const TapNode*> tap{nullptr};   // the tap it is counted in (none: not at all)
        std::atomic<std::uint32_t> involved{0};     // the bits of the taps whose sinks it plays into
        std::atomic<std::uint32_t> streak{0};       // the cycles in a row it held sound, up to now
        // Data loop thread: what it held in the cycle `clock`, interleaved.
        std::uint64_t clock = 0;
        std::uint32_t frames = 0;
        std::vector<float> store;
    };
    struct LaneNode {
        pw_filter* filter = nullptr;
        spa_hook listener{};
        std::array<Lane, kMaxLanes> lanes;
        std::array<std::atomic<Run*>, TapNode::kFeeds> runs{};
        std::string group;  // loop thread
        std::optional<spa_latency_info> latency;  // told its ports last (loop thread)
        // Data loop thread: the cycle its process ran last, and the bits of the taps with a
        // lane that held nothing in it.
        std::uint64_t clock = 0;
        bool ran = false;
        std::uint32_t uncovered = 0;
        // The bits of the taps read from their lanes, switched for all of them at once
        // (loop thread writes), and the cycles the node ran in a procedures' group.
        std::atomic<std::uint32_t> covered{0};
        std::atomic<std::uint64_t> cycles{0};
        LaneNode() = default;
        LaneNode(const LaneNode&) = delete;
        LaneNode& operator=(const LaneNode&) = delete;
        ~LaneNode() {
            if (!filter) return;
            spa_hook_remove(&listener);
            pw_filter_destroy(filter);
        }
    };
    // The apps a slot's sink is for: those of the processes it takes, as they were last
    // seen (a process that ended is no longer told), and those whose processes ended in
    // it, with when. Its sink is kept `kAppSlotHold` after an app's last process ended, for
    // the app's next one: a player started anew for each sound (and at every wake of the
    // speakers) is routed straight into it, not into the global tap and moved over once
    // the engine gives the slot the new process. That move cost a cycle where the slot
    // joined the output's cycle, and now and then the server itself (a link out of the
    // global tap freed while the player's cycle still ran through it).
    struct SlotApps {
        std::map<ObjectId, AppProperties> in;
        std::vector<std::pair<AppProperties, std::chrono::steady_clock::time_point>> ended;
    };
    struct Tap {
        TapDescriptionRef desc;
        std::string uuid, node_name;
        std::string label;  // its sink's node.description, as last given
        std::unique_ptr<TapNode> node;
        SlotApps apps;  // a mixdown's
        // When the procedure that read it last stopped (an engine rebuilt stops it and
        // starts the next one a moment later).
        std::optional<std::chrono::steady_clock::time_point> stopped;
    };
    // A tap's sink kept a moment after its tap went, for a tap made next to take over
    // with its name: an engine rebuilt for another output then finds the streams already
    // in its taps, where moving them out to their device and back in would cost the
    // listener a silence twice as long as the server's own move.
    struct KeptTap {
        TapDescriptionRef desc;
        std::string node_name;
        std::unique_ptr<TapNode> node;
        SlotApps apps;
    };
    // Long enough for an engine's rebuild, short enough that streams whose taps went for
    // good are soon heard on their devices again.
    static constexpr std::chrono::milliseconds kKeptTapTime{200};
    // A stream moved from one tap to another is let go by the first (its process left
    // out of the global tap) a moment before the second takes it (a slot retapped for
    // it). Routed back to its device in between, the session manager moves it twice:
    // out to the speakers, where it plays around the engine, and then into the slot, a
    // cycle's sound heard again or lost at each move. It stays in the tap it is in for
    // this long instead, unless a tap takes it meanwhile: long enough for the steps of
    // one change of the taps, short enough for a stream let go for good.
    static constexpr std::chrono::milliseconds kLeavingHold{300};
    // How long a slot's sink is kept for an app whose processes all ended in it: long
    // enough for a player started again after the last sound ended (the speakers suspended
    // meanwhile), short enough that a sink nothing plays into is soon listed no more.
    static constexpr std::chrono::milliseconds kAppSlotHold{2000};
    // How long a stream routed into the slot kept for its app waits there for a tap to
    // take its process: the engine gives the slot the new process within milliseconds of
    // seeing it. One no tap takes by then goes where the taps send it.
    static constexpr std::chrono::milliseconds kClaimWait{300};
    spa_source* leaving_timer = nullptr;
    static void on_leaving_timer(void* data, std::uint64_t expirations);
    // ---- taps the server left without buffers (server_starved.cpp), loop locked ----
    // A tap suspended while it took its format (twice in a row, say) can be left with
    // links the server failed to hand buffers to ("port_use_buffers error" in its log):
    // the links stay active, the sink runs, the player's sound is consumed, and that side
    // of the tap is handed only zeros from then on, whatever plays; a rebuilt engine takes
    // the same sink over and hears nothing there either. Such a link ends at a port of
    // the tap that holds no format, which a port linked and running never does. So a tap
    // whose running sink a playing player is linked into, a side of which (or both) has
    // held no sound since the server last set its format at a port holding none,
    // `kStarvedFor` on, is connected anew: its node goes with its links, and a node of
    // the same name, there a moment before, is linked afresh. A side silent at a port
    // that holds its format is the player's own silence and is left. A tap connected
    // anew that still holds no sound on a side is not connected anew again until it
    // has held sound on both. Looked at every `kStarveLook` while a procedure runs and a
    // tap's sink runs with a side still to sound since its format (with a steady player,
    // for the first moment after each format only).
    static constexpr std::chrono::milliseconds kStarveLook{250}, kStarvedFor{1000};
    spa_source* starve_timer = nullptr;
    static void on_starve_timer(void* data, std::uint64_t expirations);
    // Arms the look while a procedure runs and a tap's sink runs, and lets it rest
    // otherwise (loop locked, mu held).
    void arm_starve_timer();
    // Whether tap node `t` has a side still to sound since its format, and may be
    // connected anew for it.
    static bool undecided(const TapNode& t);
    void look_starved(std::chrono::steady_clock::time_point now);  // mu held
    // Whether a playing player is linked into the running sink named `name` (mu held).
    bool fed(const std::string& name);
    // Per side of the tap sink named `name`, whether a link into it ends at a port that
    // holds no format (mu held).
    std::array<bool, 2> unformatted(const std::string& name);
    void watch_tap_port(std::uint32_t id);  // binds the tap's input port `id` (mu held)
    static void on_tap_port_info(void* data, const pw_port_info* info);
    // Whether tap node `t` is starved at `now`; `fed`: whether a player plays into its
    // sink now; `unformatted`: per side, whether a link into it ends at a port that holds
    // no format.
    static bool starved(TapNode& t, bool fed, std::array<bool, 2> unformatted, std::chrono::steady_clock::time_point now);
    void connect_anew(TapNode& t, const std::string& name);
    // A tap's stream connected anew takes the old one's place once its node stands with
    // as many input ports as the old one's (loop thread, mu held): `node` took a port.
    void take_anew_standing(std::uint32_t node);
    static void on_anew_tap_io_changed(void* data, std::uint32_t id, void* area, std::uint32_t size);
    static void on_anew_tap_param(void* data, std::uint32_t id, const spa_pod* param);
    static void on_anew_tap_state(void* data, pw_stream_state old, pw_stream_state state, const char* error);
    static void take_anew(TapNode& t);
    // A stream connected anew whose node has not stood `kAnewWait` on, or that went to an
    // error or was disconnected meanwhile, goes; the old stream feeds on, and the tap may
    // be connected anew at a later starvation, as one never connected anew is.
    static constexpr std::chrono::seconds kAnewWait{3};
    void end_anew_waits(std::chrono::steady_clock::time_point now);  // mu held
    void drop_anew(TapNode& t, const std::string& name, const std::string& why);
    // Data loop thread: counts the sides of a tap's buffer that hold a sample not zero.
    static void count_sound(TapNode& t, const pw_buffer* b);
    // ---- another thread's work, run on the loop's own thread (server_tasks.cpp) ----
    // The loop's thread handles the server's events at real-time priority. An ordinary
    // thread that took the loop's lock would hold those events up for as long as it held
    // it, and on a loaded machine it can be kept off the processor for milliseconds
    // meanwhile. Its work is handed to the loop's thread instead, and waited for.
    struct Task {
        const std::function<void()>* work = nullptr;
        bool done = false;
    };
    std::mutex tasks_mu;
    std::condition_variable task_done;
    std::deque<Task*> tasks;     // guarded by tasks_mu
    bool tasks_taken = false;    // guarded by tasks_mu: the loop's thread runs them
    spa_source* task_event = nullptr;
    static void on_task_event(void* data, std::uint64_t count);
    // Runs `work` on the loop's thread, the loop locked there (mu not held), and returns
    // once it ran; runs it directly when called on that thread, or once the loop is being
    // stopped.
    void on_loop(const std::function<void()>& work);
    // Loop locked. Runs what was handed over and is still waiting; from now on `on_loop`
    // runs its work on its caller's thread.
    void stop_tasks();
    // A link this client made (loop thread); `failed` once the server refused or removed
    // it, so that the next relink makes it again.
    struct MadeLink {
        pw_proxy* proxy = nullptr;
        spa_hook listener{};
        Impl* impl = nullptr;
        bool failed = false;
    };
    // A stream's lane as the loop thread keeps it: its slot and the links made into it.
    struct LaneUse {
        std::size_t slot = 0;
        std::map<std::pair<std::uint32_t, std::uint32_t>, std::unique_ptr<MadeLink>> links;
    };
    // What a running IO procedure's node needs; the RT part is fixed once it connects.
    // Its node is a playback stream that the graph never wakes by itself: the taps' own
    // process calls hand it their sound, and the last of a cycle's taps runs it on the
    // spot (`pw_stream_trigger_process`), in the same wake-up of the data loop. A tap
    // that stops coming is waited for at most a quarter of a cycle (`deadline`).
    struct Run {
        Impl* impl = nullptr;
        ObjectId device = no_object;
        IoProc fn = nullptr;
        void* client = nullptr;
        const std::array<std::atomic<std::uint32_t>, kMaxTaps>* usage = nullptr;
        // The stream's own connection. A procedure started right after another stopped
        // on the same connection could be handed output buffers the speakers never read,
        // or write into memory already given back (seen after the output moved back from
        // an unplugged device): buffer memory and activation records are numbered per
        // connection, and the old stream's numbers were still being retired while the
        // new stream's links were made. A connection per procedure keeps them apart.
        pw_core* core = nullptr;
        pw_stream* stream = nullptr;
        spa_hook stream_listener{};
        std::string node_name;
        std::size_t tap_count = 0;
        std::uint32_t channels = 2;
        std::vector<float> in_store, out_store;
        std::vector<Buffer> in_bufs, out_bufs;
        // Per tap: how many frames of its store are silence already, 0 once the tap wrote
        // into it (data loop thread).
        std::array<std::uint32_t, kMaxTaps> zeroed{};
        std::atomic<spa_io_position*> position{nullptr};  // the graph's clock, as the stream was told
        // Whether its stream is streaming: only then is its node ready to be run. Set by the
        // loop thread, read by the data loop thread.
        std::atomic<bool> streaming{false};
        // Data loop thread only: the graph cycle under way as its taps hand it in, made
        // afresh whole when the first tap of a new cycle comes, so that nothing a tap
        // handed in one cycle is read in another: its clock time, the taps that have
        // handed their sound in it, the taps awaited (those that handed it in the cycle
        // before, or all of the cycle's after a rest), the frames each handed, and
        // whether the procedure ran for it.
        struct Cycle {
            std::uint64_t clock = 0;
            std::uint32_t arrived = 0, expected = 0;
            std::array<std::uint32_t, kMaxTaps> frames{};
            bool ran = false;
        } now;
        // Data loop thread only: its taps asked for its stream to be run, and it has not
        // run since.
        bool triggered = false;
        // The taps the graph runs in the procedure's cycle, bit k for its tap k: only they
        // are waited for. Written by the loop thread before it asks the server to take a
        // tap into the cycle or out of it, so that a tap leaving is not waited for even
        // in its last cycle; read by the data loop thread.
        std::atomic<std::uint32_t> grouped{0};
        // Data loop thread only: the graph cycle (its clock time) the procedure last
        // rendered, so that a cycle is rendered once however often its stream is run in
        // it (a tap's deadline and its late arrival, a wake that runs it again).
        std::uint64_t rendered = 0;
        bool rendered_any = false;
        spa_source* deadline = nullptr;  // a timer of the data loop
        std::uint64_t deadline_cycle = 0;  // the cycle it was set for
        // The latency the graph told its ports downstream (loop thread). It passes it on
        // into its taps, its own delay added: a player's ports carry all of what it is
        // heard after.
        spa_latency_info downstream = SPA_LATENCY_INFO(SPA_DIRECTION_INPUT);
        spa_process_latency_info process{};  // its own delay
        std::map<std::pair<std::uint32_t, std::uint32_t>, std::unique_ptr<MadeLink>> links;  // loop thread
        // Its taps' nodes by index, as they attached, and the lanes node feeding it
        // (written by the loop thread, read by the data loop thread).
        std::array<std::atomic<const TapNode*>, kMaxTaps> tap_nodes{};
        std::atomic<LaneNode*> lanes{nullptr};
    };
    struct Proc {
        IoProcId id = 0;
        IoProc fn = nullptr;
        void* client = nullptr;
        std::array<std::atomic<std::uint32_t>, kMaxTaps> usage{};
        std::unique_ptr<Run> run;
    };
    struct Aggregate {
        AggregateDescription desc;
        std::vector<ObjectId> taps;
        std::vector<ObjectId> in_streams;
        ObjectId out_stream = no_object;
        std::uint32_t out_channels = 2;
        std::uint32_t latency = 0;  // frames its procedures delay the audio by, told to the graph
        bool wakes = false;         // its procedures' links to the device keep the graph running
        bool alive = true;
        std::list<Proc> procs;
    };

    // PipeWire objects: touched with the thread loop locked (the loop thread holds it
    // while it runs callbacks).
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    spa_hook core_listener{}, registry_listener{};
    pw_metadata* default_meta = nullptr;
    pw_metadata* settings_meta = nullptr;
    spa_hook default_meta_listener{}, settings_meta_listener{};
    spa_source* timer = nullptr;
    // The "default" metadata's global and whether it has told the default output since
    // it was bound; while it has not, `default_timer` asks it afresh, after
    // `default_rebind` (a quarter second at first, then twice as long each time up to 8 s,
    // and a quarter second again whenever an object comes or goes). While any client's
    // bind waits for the session manager's answer, the server passes a write of the
    // session manager's only to the clients whose bind it is still answering, so one that
    // bound a moment earlier (as every client does when a restarted server comes up) can
    // miss the first default output for good. And a client that leaves before its bind is
    // answered (a reader that ends while the session manager hangs) leaves the server
    // waiting for that answer for ever: from then on no binding older than a moment hears
    // any write. So a sink coming or going with no change of the default output within
    // `kChangeLook` has the metadata asked afresh too.
    static constexpr std::chrono::milliseconds kFirstRebind{250}, kLastRebind{8000}, kChangeLook{500};
    std::uint32_t default_meta_id = 0, settings_meta_id = 0;
    bool default_told = false;
    // Asking afresh is a second binding, `default_look`: a new bind is sent all the
    // metadata holds. It replaces the first once it tells anything; until its bind is
    // answered both stay, as a binding dropped before its bind is answered is the very
    // leave that silences the metadata for every other client. One at a time.
    pw_metadata* default_look = nullptr;
    spa_hook default_look_listener{};
    // The sync sent right after a look's bind (-1 none). Its answer comes only after the
    // bind's: a look that has told nothing by then was answered with nothing (the
    // metadata held nothing yet) and goes, so that the next look can be taken. Kept apart
    // from `sync_seq`, which the layer's own waits look for.
    int look_seq = -1;
    // A sink came or went, and the default output has not changed since: the looks left
    // to take (after half a second, then twice as long each time), as the session manager
    // on a busy machine may name the next default only after the first look.
    int change_looks = 0;
    std::chrono::milliseconds change_wait = kChangeLook;
    // The "default" metadata went (its session manager ended) while streams were routed
    // through it: the next one holds none of those routes, so they are given it again.
    bool routes_lost = false;
    std::chrono::milliseconds default_rebind = kFirstRebind;
    spa_source* default_timer = nullptr;
    int sync_seq = -1;
    bool synced = false;
    // The connection answered a sync: the server was up behind it. Only losing such a
    // connection is a restart; one that dies while the server is still starting is not.
    bool answered = false;
    // The registry told of an object on this connection: the server is there, whether or
    // not a sync is answered.
    bool heard = false;
    bool lost = false;
    bool relink_due = false;  // a link failed: relink from the timer
    bool renegotiate_due = false;  // a tap told a format: look at the taps' rates from the timer

    // The model, guarded by mu (taken after the thread loop's lock, never before).
    std::mutex mu;
    std::map<std::uint32_t, std::unique_ptr<Node>> nodes;  // by PipeWire id
    std::map<std::uint32_t, Port> ports;
    std::map<std::uint32_t, std::unique_ptr<TapPort>> tap_ports;  // the taps' input ports, by id
    std::map<std::uint32_t, Link> links;
    std::set<std::uint32_t> unlinking;  // links this client asked the server to take down
    std::map<std::uint32_t, std::unique_ptr<Client>> clients;
    std::map<ObjectId, std::uint32_t> devices;  // device object -> sink node
    std::set<ObjectId> gone;                    // devices and aggregates that went
    std::map<std::int32_t, ObjectId> processes;  // pid -> process object
    std::map<ObjectId, StreamObj> streams;
    std::map<ObjectId, Tap> taps;
    // Sinks of taps that went, until a procedure starts without taking them over or
    // `kept_timer` fires; a stream in one of them stays there meanwhile.
    std::vector<KeptTap> kept_taps;
    spa_source* kept_timer = nullptr;
    // The lanes node, made for the first lane, and each stream's lane by its node id.
    std::unique_ptr<LaneNode> lanes;
    // A new stream's first target, there while the global tap's sink is (`fit_lobby`). A
    // stream that asks for the device alone is refused a link into a sink the session
    // manager has linked another stream to, and its player is told there is no output:
    // routed into the global tap before its info came (a round trip after the stream),
    // such a player ended now and then. Left unrouted until then, an ordinary stream was
    // now and then linked to its device first, where it played around the engine. The
    // lobby holds no other stream, so either kind is linked there, and its monitor plays
    // into the global tap: what a stream plays there is heard through the engine. Once
    // its info has come each is moved on, into its tap or back to its device.
    pw_proxy* lobby = nullptr;
    // The lobby's monitor into the global tap's sink, by port pair.
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::unique_ptr<MadeLink>> lobby_links;
    // Until when the lobby is kept free after a stream left it: the session manager may
    // still link that stream into it.
    std::chrono::steady_clock::time_point lobby_quiet_until{};
    static constexpr std::chrono::milliseconds kLobbyHold{200};
    std::map<std::uint32_t, LaneUse> lane_uses;
    std::set<std::uint32_t> lanes_carried;  // the streams whose lanes' links the registry shows
    // The moves from tap to tap this client waits to make until both taps are read from
    // their lanes, by stream: the tap's sink it is to go to, and since when.
    struct LaneMove {
        std::string to;
        std::chrono::steady_clock::time_point asked;
    };
    std::map<std::uint32_t, LaneMove> lane_moves;
    // The taps whose streams play into lanes, by sink name: whether their procedures read
    // them from the lanes yet, and the lanes node's cycle from which their sinks held
    // exactly the streams routed to them (none yet: 0).
    struct LaneTap {
        bool engaged = false;
        bool released = false;  // read from its sink again, its lanes about to go
        std::uint64_t steady_from = 0;
    };
    std::map<std::string, LaneTap> lane_taps;
    spa_source* lanes_timer = nullptr;
    // What the "default" metadata routes each stream to now, by subject: "target.object"
    // (a node name or serial) and "target.node" (a node id, as the session manager
    // restores it). Kept whether or not the node is known yet: the metadata may tell
    // before the registry does.
    std::map<std::uint32_t, std::string> target_objects;
    std::map<std::uint32_t, std::uint32_t> target_nodes;
    std::map<ObjectId, Aggregate> aggregates;
    // The names of the tap sinks this connection has seen in the graph, its own and other
    // connections'.
    std::set<std::string> seen_taps;
    std::string default_sink;  // node name
    double clock_rate = 48000, force_rate = 0;
    std::vector<double> allowed_rates;
    double forced = 0;       // the rate this client forced the graph to (0: none)
    std::string rate_owner;  // the owner marker as the metadata holds it ("" none)
    // The graph's own rate is forced for a moment, so that the sinks that run at the rate
    // this client forced before play at it again; `return_timer` bounds the wait.
    bool returning = false;
    // Told (mu) when a device's state or format changes: a rate forced waits on it.
    std::condition_variable device_told;
    spa_source* return_timer = nullptr;
    // Playback streams the session manager leaves linked to nothing: after it restarts,
    // some session managers link no new stream until the server itself restarts, and every
    // player is silent. A stream counts once it has been without a link for
    // `kUnlinkedAfter` (a stream korvel moves is unlinked for a moment only). Looked at a
    // moment after anything the look reads changed (a stream, a link, a client's process,
    // the connection), and again when a stream found without a link has been so for
    // `kUnlinkedAfter`: while nothing changes, nothing wakes the loop for it.
    static constexpr std::chrono::seconds kUnlinkedAfter{3};
    static constexpr std::chrono::milliseconds kUnlinkedLookDelay{50};
    spa_source* unlinked_timer = nullptr;
    // When the armed look comes (none armed: none). Loop thread.
    std::optional<std::chrono::steady_clock::time_point> unlinked_look_due;
    std::vector<ObjectId> unlinked_told;  // as last told, sorted
    std::uint32_t session_manager_exits = 0;
    static void on_unlinked_timer(void* data, std::uint64_t expirations);
    // Loop thread: a look within `kUnlinkedLookDelay`, or at `at`, unless one comes sooner.
    void look_unlinked_soon();
    void look_unlinked_at(std::chrono::steady_clock::time_point at);
    std::vector<ObjectId> unlinked_processes();  // mu held
    ObjectId next_id = 2;
    IoProcId next_proc = 1;
    const std::int32_t own_pid = static_cast<std::int32_t>(::getpid());
    // The node group of an aggregate's IO procedures' streams and of its taps in use: the
    // graph runs them with one driver, the output's, and wakes it when something plays
    // into a tap. A tap not in use is a group of its own, left out of the cycle.
    std::string node_group(ObjectId aggregate) const {
        return "korvel.group." + std::to_string(own_pid) + "." + std::to_string(aggregate);
    }

    Notifier notifier;
    RealClock real_clock;

    // The thread loop's lock, then the model's.
    struct Locked {
        explicit Locked(Impl& impl) : im(impl) {
            pw_thread_loop_lock(im.loop);
            im.mu.lock();
        }
        ~Locked() {
            im.mu.unlock();
            pw_thread_loop_unlock(im.loop);
        }
        Impl& im;
    };

    // ---- model helpers, mu held ----
    ObjectId fresh() { return next_id++; }
    // The node named `name`; of two that share a tap's name (its stream connected anew
    // and the one before, as the one hands over to the other), the one of the stream this
    // connection holds for the tap now, once the server has told its id.
    Node* node_named(const std::string& name) {
        Node* first = nullptr;
        for (auto& [id, n] : nodes) {
            if (n->name != name) continue;
            if (first) return own_tap_node(name, first);
            first = n.get();
        }
        return first;
    }
    Node* own_tap_node(const std::string& name, Node* otherwise) {
        const TapNode* t = nullptr;
        for (auto& [id, tap] : taps)
            if (tap.node_name == name) t = tap.node.get();
        for (auto& k : kept_taps)
            if (!t && k.node_name == name) t = k.node.get();
        const std::uint32_t own = t && t->stream ? pw_stream_get_node_id(t->stream) : SPA_ID_INVALID;
        auto it = nodes.find(own);
        return it != nodes.end() && it->second->name == name ? it->second.get() : otherwise;
    }
    Node* device_node(ObjectId device) {
        auto it = devices.find(device);
        if (it == devices.end()) return nullptr;
        auto n = nodes.find(it->second);
        return n == nodes.end() ? nullptr : n->second.get();
    }
    ObjectId device_by_uid(const std::string& uid) {
        for (auto& [id, pw] : devices)
            if (auto n = nodes.find(pw); n != nodes.end() && n->second->name == uid) return id;
        for (auto& [id, a] : aggregates)
            if (a.desc.uid == uid) return id;
        return no_object;
    }
    ObjectId default_output() {
        Node* n = node_named(default_sink);
        return n ? n->device : no_object;
    }
    std::vector<const Port*> node_ports(std::uint32_t node, bool output, bool monitor) {
        std::vector<const Port*> out;
        for (auto& [id, p] : ports)
            if (p.node == node && p.output == output && p.monitor == monitor) out.push_back(&p);
        std::sort(out.begin(), out.end(), [](const Port* a, const Port* b) {
            int ra = channel_rank(a->channel), rb = channel_rank(b->channel);
            return ra != rb ? ra < rb : a->index < b->index;
        });
        return out;
    }
    std::uint32_t port_id(const Port* p) {
        for (auto& [id, q] : ports)
            if (&q == p) return id;
        return SPA_ID_INVALID;
    }
    // A tap's sink is named by the lowest free number, so that the names are the same at
    // every start and the session manager's saved stream state stays as small as the
    // most taps ever held at once. A name whose node is still on its way out is not free.
    std::string free_tap_name() {
        for (std::size_t k = 0;; ++k) {
            std::string name = kTapPrefix + std::to_string(k);
            if (!holds_tap(name) && !node_named(name)) return name;
        }
    }
    // Whether this connection made the tap sink named `name`.
    bool holds_tap(const std::string& name) {
        return std::any_of(taps.begin(), taps.end(), [&](auto& t) { return t.second.node_name == name; }) ||
               keeps_tap(name);
    }
    // Whether `name` is the sink of one of this connection's taps that takes its
    // processes off their devices now.
    bool holds_live_tap(const std::string& name) {
        return std::any_of(taps.begin(), taps.end(), [&](auto& t) { return t.second.node_name == name && tap_active(t.first, t.second); });
    }
    // Whether `name` is the sink of one of this connection's taps that took its processes
    // off their devices until its procedure stopped, a moment before `now`: an engine
    // rebuilt stops its procedure and starts the next one.
    bool holds_stopped_tap(const std::string& name, std::chrono::steady_clock::time_point now) {
        return std::any_of(taps.begin(), taps.end(), [&](auto& t) {
            const Tap& tap = t.second;
            return tap.node_name == name && tap.desc->mute != TapMute::unmuted && tap.stopped &&
                   now - *tap.stopped < kLeavingHold;
        });
    }
    // Has `leaving_timer` look at the streams held for a tap `in` from now, when the first
    // hold ends (loop locked).
    void arm_leaving_timer(std::chrono::steady_clock::duration in) {
        if (!leaving_timer) return;
        // A little past the hold, so that the look finds it over.
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(in).count() + 20'000'000;
        timespec after{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
        pw_loop_update_timer(pw_thread_loop_get_loop(loop), leaving_timer, &after, nullptr, false);
    }
    // Whether a process may be of the app whose process was `kept`: it runs the same
    // program in the same sandbox, as the system tells them. The names an app gives itself
    // come one after another (its client's first, its streams' later, and the two may
    // differ), so they are left to the engine, which places the process by them a moment
    // later; a process of another app that runs the same program moves once then, as
    // every new process did before.
    static bool may_be_app(const AppProperties& told, const AppProperties& kept) {
        return !told.program.empty() && told.program == kept.program && told.portal_app_id == kept.portal_app_id;
    }
    // Whether an app's processes ended in the slot a moment before `now`.
    static bool keeps_for_ended(const SlotApps& a, std::chrono::steady_clock::time_point now) {
        return std::any_of(a.ended.begin(), a.ended.end(), [&](auto& e) { return now < e.second + kAppSlotHold; });
    }
    // Takes the apps of a mixdown's processes as they are now: each that is told, and none
    // of a process it no longer takes.
    void remember_apps(Tap& t);
    // Keeps the apps of the processes that ended and that `next` no longer takes, as they
    // were last seen, from `now`.
    void note_ended(SlotApps& a, const TapDescription& before, const TapDescription& next,
                    std::chrono::steady_clock::time_point now);
    // Whether any tap takes or leaves out the process `p` by name: the engine has placed it.
    bool placed(ObjectId p) {
        return std::any_of(taps.begin(), taps.end(), [&](auto& t) {
            return std::find(t.second.desc->processes.begin(), t.second.desc->processes.end(), p) != t.second.desc->processes.end();
        });
    }
    // The sink of the slot kept for the app of a stream's process, which no tap takes yet:
    // a slot that takes another process of the app, or in which the app's last process
    // ended a moment ago, or a kept sink of such a slot; "" when none is. Only a slot whose
    // sink is there with its ports.
    std::string slot_kept_for(const Node& n, std::chrono::steady_clock::time_point now);
    bool keeps_tap(const std::string& name) {
        return std::any_of(kept_taps.begin(), kept_taps.end(), [&](auto& t) { return t.node_name == name; });
    }
    // The kept sink a new tap of `d` takes over, or none. A sink is taken with the
    // streams in it, which play through the new tap until they are moved: a mixdown
    // takes only a sink whose every stream it captures (another app's would be heard at
    // this one's level, or not at all from an empty slot), the global tap the one whose
    // streams it captures the most of. Among those, the most streams of its own, then the
    // same processes.
    std::vector<KeptTap>::iterator kept_for(const TapDescription& d);
    // Whether a route to the tap sink `name` that this connection did not ask for is to be
    // undone: the tap is its own, or it is gone without this connection ever having seen
    // it (a killed predecessor's). A tap that is there, or that went while this connection
    // looked on, is another connection's to route to and away from.
    bool undoes_route_to(const std::string& name) {
        return holds_tap(name) || (!node_named(name) && !seen_taps.count(name));
    }
    // Whether a tap's sink (node `sink`) takes part in the IO cycle: while a stream is
    // routed to it (every stream the taps take is, before the session manager links it)
    // or anything plays into it. A tap left out costs the cycle nothing: a sink with no
    // links is not run at all.
    // The lobby's monitor plays into the global tap's sink: the tap is in use for it only
    // while a stream is in the lobby or on its way there.
    bool tap_in_use(const Tap& t, std::uint32_t sink) {
        for (auto& [id, n] : nodes)
            if (n->our_target == t.node_name) return true;
        return std::any_of(links.begin(), links.end(), [&](auto& l) { return l.second.in_node == sink && !idle_lobby_link(l.second); });
    }
    // Whether a link is the lobby's monitor into a tap while no stream plays in the lobby
    // or is on its way there: it carries nothing.
    bool idle_lobby_link(const Link& l) {
        const Node* node = lobby ? node_named(kLobbyName) : nullptr;
        return node && l.out_node == node->pw_id && !lobby_taken();
    }
    // Whether a node id names one of this program's tap sinks.
    bool names_tap(std::uint32_t node) {
        auto it = nodes.find(node);
        return it != nodes.end() && starts_with(it->second->name, kTapPrefix);
    }
    std::uint32_t sink_channels(const Node& n) {
        auto in = node_ports(n.pw_id, false, false);
        return in.empty() ? 2u : static_cast<std::uint32_t>(in.size());
    }
    double rate() const { return force_rate > 0 ? force_rate : clock_rate; }
    ObjectId process_of(std::int32_t pid) {
        auto it = processes.find(pid);
        return it == processes.end() ? no_object : it->second;
    }
    bool captures(const TapDescription& t, std::int32_t pid) {
        ObjectId p = process_of(pid);
        bool listed = p != no_object && std::find(t.processes.begin(), t.processes.end(), p) != t.processes.end();
        return t.global_excluding ? !listed : listed;
    }
    // Whether a tap takes its processes off their devices now.
    bool tap_active(ObjectId tap, const Tap& t) {
        if (t.desc->mute == TapMute::muted) return true;
        if (t.desc->mute == TapMute::unmuted) return false;
        for (auto& [id, a] : aggregates) {
            if (std::find(a.taps.begin(), a.taps.end(), tap) == a.taps.end()) continue;
            for (auto& p : a.procs)
                if (p.run) return true;
        }
        return false;
    }
    // Whether a tap hears its processes where they play: a global one that leaves every
    // stream on its device (an unmuted one) is read from the device's monitor.
    bool hears_device(ObjectId tap, const Tap& t) { return t.desc->global_excluding && !tap_active(tap, t); }
    void notify(ObjectId object, Selector selector, Scope scope = Scope::global, std::uint32_t element = main_element) {
        notifier.notify(object, Address{selector, scope, element});
    }
    void notify_volume(ObjectId device) {
        for (std::uint32_t e = 0; e < 3; ++e) {
            notify(device, Selector::volume_db, Scope::output, e);
            notify(device, Selector::volume_scalar, Scope::output, e);
        }
        notify(device, Selector::virtual_main_volume, Scope::output);
    }

    // ---- the graph's rate (server_rate.cpp), loop locked where it writes, mu held ----
    Status force_rate_to(double hz);
    // Takes back the rate this client forced. A graph that runs keeps the rate it runs at
    // once nobody forces one: while a sink runs at another than the graph's own, that one
    // is forced until the sinks run at it (or `return_timer` fires), and only then is the
    // force taken back. `now` takes it back at once.
    void give_back_rate(bool now = false);
    // Ends a return once every running sink plays at the graph's own rate.
    void settle_return(const Node& told);
    // Not on the loop's thread, neither held. Waits for a device that runs to play at the
    // rate just forced, asks it again when it does not, and tells whether it took it.
    Status await_rate(ObjectId device, double hz);
    // Writes the force of `hz` and its owner marker.
    void write_force(double hz);
    // Whether every running sink (korvel's taps aside) plays at `hz`, as it negotiated it.
    bool sinks_at(double hz) const;
    static void on_return_timer(void* data, std::uint64_t expirations);
    void clear_killed_rate();
    bool offers_rate(double hz) const;
    void set_force_rate(double hz);
    void notify_rate();
    static std::string rate_text(double hz);

    // ---- the applications' source formats (server_formats.cpp), mu held ----
    void take_format(Node& n, const spa_pod* param);
    // Tells who follows the node's format that it changed, or came or went with its state.
    void tell_format(const Node& n);
    std::optional<StreamFormat> source_format(std::int32_t pid);
    std::vector<ObjectId> formatted_processes();

    // ---- properties, mu held ----
    Status read(ObjectId object, const Address& a, Value& out, const Value* q, bool probe);
    // `read` of each kind of object.
    Status read_system(Selector sel, Value& out, const Value* q, bool probe);
    Status read_device(const Node& device, const Address& a, Value& out, const Value* q, bool probe);
    Status read_aggregate(const Aggregate& ag, const Address& a, Value& out, bool probe);
    Status read_stream(const StreamObj& stream, Selector sel, Value& out);
    Status read_process(std::int32_t pid, Selector sel, Value& out);
    Status settable(ObjectId object, const Address& a, bool& s);
    std::optional<AppProperties> app_of(ObjectId process);
    // What a tap's sink is called in the desktop's sound settings: what it holds, by the
    // names of its apps, since its node.name ("korvel.tap.3") tells a user nothing.
    std::string tap_label(const TapDescription& d);
    // Gives a tap's sink the label its description calls for now, when that changed
    // (loop locked).
    void relabel(Tap& t);
    // Every tap's, as an app's names came (loop locked, mu held).
    void relabel_taps() {
        for (auto& [id, t] : taps) {
            remember_apps(t);
            relabel(t);
        }
    }
    // Whether a tap takes any app: a slot kept ready (a mixdown of none) takes none.
    static bool holds_apps(const TapDescription& d) { return d.global_excluding || !d.processes.empty(); }
    // A tap's sink, connected, named and labelled for what it holds; null when it could
    // not be made (loop locked, mu held).
    std::unique_ptr<TapNode> make_tap_node(Tap& t);
    // Makes the lobby while the global tap's sink is there, links its monitor into that
    // sink while a stream plays in it, and lets it go with the sink (loop locked, mu held).
    void fit_lobby();
    void drop_lobby();
    // The name of the global tap's sink now, or "".
    std::string lobby_tap();
    // Whether a new stream can wait in the lobby now: it and the global tap's sink are there
    // with their ports, and no stream is in it or routed there or just left it.
    bool lobby_free(std::chrono::steady_clock::time_point now);
    // Whether a stream plays in the lobby or is on its way there.
    bool lobby_taken();
    // Whether a node plays into anything.
    bool linked_from(std::uint32_t node) {
        return std::any_of(links.begin(), links.end(), [&](auto& l) { return l.second.out_node == node; });
    }
    // Makes the sink of tap `id` once it takes an app, and lets it go once it takes none
    // and no stream is in it or on its way there (loop locked, mu held).
    void fit_tap_node(ObjectId id, Tap& t);
    // Every tap's, as streams left one.
    void fit_tap_nodes() {
        for (auto& [id, t] : taps) fit_tap_node(id, t);
    }
    // The pid of the process holding `sink` for itself: an exclusive or passthrough
    // stream linked into it; -1 when none does.
    std::int32_t holder_of(const Node& sink);

    // ---- processes (server_clients.cpp), mu held ----
    // The process key of a client's streams: its peer's pid, or for a forwarded client
    // the pid it declares when that process is this user's and runs the program it
    // names; else a key of the client's own (negative), so that a client that cannot be
    // placed never joins another process.
    std::int32_t client_process(const Client& c);
    // Gives a stream its process from its client, once the client is known.
    void place_stream(Node& n);
    // Keeps a process object for exactly the processes that have a playback stream (and
    // this one): a recorder alone is no app.
    void refresh_processes();
    void take_client_info(Client& c, const spa_dict* props);
    // The file name of the program process `pid` runs, and the app id of the Flatpak
    // sandbox it runs in, as the system tells them ("" when not).
    static std::string program_of(std::int32_t pid);
    static std::string sandbox_of(std::int32_t pid);
    static void on_client_info(void* data, const pw_client_info* info);

    // ---- lanes (server_lanes.cpp), loop locked, mu held ----
    // The lanes node's bit among a procedure's feeds, above every tap's.
    static constexpr std::uint32_t kLanesFeed = 31;
    // Gives each stream of the taps a move leaves or enters its lane and links it there,
    // lets the lanes of the others go, and tells each lane the tap it is counted in and
    // the procedures which of those taps to read from their lanes.
    void fit_lanes();
    std::set<std::uint32_t> streams_wanting_lanes(const std::map<std::string, TapNode*>& by_name,
                                                  const std::map<std::uint32_t, std::uint32_t>& in_sinks,
                                                  std::uint32_t lane_bits);
    void fit_lanes_node(bool wanted);
    LaneUse* open_lane(std::uint32_t id);
    bool link_lane(std::uint32_t id, LaneUse& use, const Node& lane_node);
    void cover_taps(const std::map<std::string, TapNode*>& by_name, const std::set<std::uint32_t>& carried);
    void drop_lane(std::uint32_t stream);
    // Whether stream `id`'s move from its tap to tap `to` waits for the lanes of both:
    // asks for them if so. A move that waited `kLaneWait` is made without them.
    bool waits_for_lanes(std::uint32_t id, const Node& n, const std::string& to,
                         std::chrono::steady_clock::time_point looked);
    // Reads the taps whose lanes all carry sound from them, makes the moves waiting for
    // those, and reads the taps again from their sinks once these held exactly their
    // streams `kSteadyCycles` cycles; the lanes go with them.
    void step_lanes();
    void arm_lanes_timer();
    TapNode* tap_node_named(const std::string& name);  // a tap's or kept tap's node by its sink's name
    static void on_lanes_timer(void* data, std::uint64_t expirations);
    // Long enough for the lanes node to be made and linked under load, and short enough
    // for a level change made by a move to be heard promptly.
    static constexpr std::chrono::milliseconds kLaneWait{250};
    static constexpr std::chrono::milliseconds kLanePoll{5};
    static constexpr std::uint64_t kSteadyCycles = 4;
    static constexpr std::uint32_t kStreakWanted = 2;  // cycles in a row a lane held sound
    // How far apart a sink's sound and its lanes' sum may be and still be the same streams
    // (the mixes add in another order).
    static constexpr float kSinkAgrees = 1e-4f;
    static constexpr std::chrono::seconds kLaneHold{2};  // the longest lanes stay after a move asked
    std::chrono::steady_clock::time_point lanes_asked;   // the last move asked to wait for lanes
    // Puts the lanes node into the group of the procedures it feeds.
    void group_lanes();
    // Tells the lanes' ports the latency downstream of them, as the taps' (loop locked).
    void tell_lanes(const spa_latency_info& info);
    static void on_lanes_process(void* data, spa_io_position* position);

    // ---- the graph, loop locked (and mu held where noted) ----
    void setup_core();
    void teardown_core();
    void route_streams();             // mu held
    // Writes one stream's route for what it wants now; whether anything moved (mu held).
    bool write_route(std::uint32_t id, Node& n, const std::string& want, std::chrono::steady_clock::time_point looked);
    // Lets the kept tap sinks go, their streams back to their devices first.
    void release_kept_taps();         // mu held
    static void on_kept_timer(void* data, std::uint64_t expirations);
    // Lets the kept sinks go `kKeptTapTime` from now (loop locked).
    void arm_kept_timer() {
        timespec after{0, std::chrono::duration_cast<std::chrono::nanoseconds>(kKeptTapTime).count()};
        pw_loop_update_timer(pw_thread_loop_get_loop(loop), kept_timer, &after, nullptr, false);
    }
    // Connects a tap's stream: two channels of floats at whatever rate the graph runs.
    static bool connect_tap(pw_stream* stream);
    // Has the taps of `a` whose sinks took their format at another rate than its device
    // plays at now take it afresh (loop locked, mu held).
    void renegotiate_taps(Aggregate& a);
    // Whether a tap holding `t`'s format is to be suspended to take `playing_hz`: it holds
    // a format at another rate and is not still taking one from a suspension before.
    static bool needs_renegotiation(const TapNode& t, double playing_hz, std::chrono::steady_clock::time_point now);
    // How long a suspended tap is given to tell the format it took before it may be
    // suspended again.
    static constexpr std::chrono::seconds kRenegotiationWait{2};
    void relink(Aggregate& a, Run& r);  // mu held
    // A link of this client from port `out` into port `in`, both known; null when it
    // could not be asked for (mu held).
    std::unique_ptr<MadeLink> make_link(std::uint32_t out, std::uint32_t in, bool passive);
    void relink_all();                // mu held
    // Takes down the links of a stream that plays into its tap into any other sink.
    void unlink_strays();             // mu held
    // Puts the taps in use into the procedures' node group and the others out of it.
    void group_taps();                // mu held
    void group_tap(TapNode& node, const std::string& group);  // mu held; "": its own
    void unlink_outputs(Run& r);      // mu held
    void stop_run(Proc& p);           // loop locked, mu not held
    Status find_proc(ObjectId device, IoProcId id, Proc*& found);  // mu not held
    bool set_props(Node& n, const std::vector<float>* volumes, const bool* mute);
    Status set_model(ObjectId object, const Address& address, const Value& value);  // loop locked, mu held
    Status written(Node& n, const std::vector<float>* volumes, const bool* mute);  // loop locked, mu held
    Status write_device(Node& n, const Address& a, const Value& value);  // loop locked, mu held
    void tell_latency(Run& r, std::uint32_t frames);  // loop locked, mu held
    void pass_latency(Run& r);  // loop locked, mu held

    void wait_synced();
    void sync();

    // ---- callbacks ----
    static void on_global(void* data, std::uint32_t id, std::uint32_t permissions, const char* type,
                          std::uint32_t version, const spa_dict* props);
    // The registry's new objects, by kind (loop locked; mu held but for metadata).
    void add_metadata(std::uint32_t id, const spa_dict* props);
    void add_port(std::uint32_t id, const spa_dict* props);
    void add_client(std::uint32_t id, const spa_dict* props);
    void add_link(std::uint32_t id, const spa_dict* props);
    void add_node(std::uint32_t id, const spa_dict* props);
    // Binds a node's proxy and listens to it: a sink's volumes and format, an output
    // stream's format.
    void watch_node(Node& n, bool sink);
    static void on_global_remove(void* data, std::uint32_t id);
    static void on_node_info(void* data, const pw_node_info* info);
    static void on_node_param(void* data, int seq, std::uint32_t id, std::uint32_t index, std::uint32_t next,
                              const spa_pod* param);
    static int on_meta_property(void* data, std::uint32_t subject, const char* key, const char* type,
                                const char* value);
    static int on_settings_property(void* data, std::uint32_t subject, const char* key, const char* type,
                                    const char* value);
    static void on_core_done(void* data, std::uint32_t id, int seq);
    static void on_core_error(void* data, std::uint32_t id, int seq, int res, const char* message);
    static void on_timer(void* data, std::uint64_t expirations);
    static void on_default_timer(void* data, std::uint64_t expirations);
    // Loop locked. Binds the "default" metadata `id` and listens to it.
    void bind_default_meta(std::uint32_t id);
    // Loop locked. While the "default" metadata has told nothing, has the next bind come
    // after the first wait again: the graph changed, so its session manager is there.
    void rebind_soon();
    // Loop locked. `default_timer` fires once, after `wait`.
    void arm_default_timer(std::chrono::milliseconds wait);
    // Loop locked. Binds the "default" metadata a second time, to hear all it holds.
    void look_again();
    // Loop locked. A sink came or went: the metadata is asked afresh unless the default
    // output changes soon.
    void look_after_sink_change();
    // Loop locked. The second binding goes, told or not (its metadata went, or its bind
    // was answered with nothing).
    void drop_default_look();
    static int on_look_property(void* data, std::uint32_t subject, const char* key, const char* type,
                                const char* value);
    // A metadata object the server removed: its proxy goes, and the next of its name is
    // bound as it appears.
    bool forget_metadata(std::uint32_t id);
    static void on_link_failed(void* data);
    static void on_process(void* data);
    static void on_io_changed(void* data, std::uint32_t id, void* area, std::uint32_t size);
    static void on_io_state(void* data, pw_stream_state old, pw_stream_state state, const char* error);
    static void on_io_param(void* data, std::uint32_t id, const spa_pod* param);
    static void on_tap_process(void* data);
    static void on_tap_io_changed(void* data, std::uint32_t id, void* area, std::uint32_t size);
    static void on_tap_param(void* data, std::uint32_t id, const spa_pod* param);
    // Loop locked. Tells a tap's ports the latency downstream of it.
    static void tell_tap(TapNode& t, const spa_latency_info& info);
    // Loop thread. The format the server set on a tap's stream, or cleared.
    static void take_tap_format(TapNode& t, const spa_pod* param);
    static void on_deadline(void* data, std::uint64_t expirations);
    // Data loop thread: tap `k` hands `run` its sound of this cycle.
    static void feed(Run& run, std::uint32_t k, const pw_buffer* b, const spa_io_position* position);
    // Data loop thread: tap `k`'s sound of the cycle under way into its store.
    static void take_tap(Run& run, std::uint32_t k, const pw_buffer* b);
    // Data loop thread: points the procedure's inputs at its taps' stores for the cycle
    // under way, `n` frames, each tap's frames past what it handed in it silence.
    static void take_inputs(Run& run, std::uint32_t n);
    // Data loop thread: runs the procedure for the cycle under way, once.
    static void run_cycle(Run& run);
};


inline void PipeWireServer::Impl::TapNode::attach(Run* run, std::uint32_t k) {
    for (auto& r : runs)
        if (r.load() == run) return;
    for (std::size_t s = 0; s < kFeeds; ++s)
        if (!runs[s].load()) {
            index[s].store(k, std::memory_order_relaxed);
            if (k < kMaxTaps) run->tap_nodes[k].store(this, std::memory_order_release);
            runs[s].store(run, std::memory_order_release);
            return;
        }
}

inline void PipeWireServer::Impl::TapNode::detach(Run* run) {
    for (std::size_t s = 0; s < kFeeds; ++s)
        if (runs[s].load() == run) {
            runs[s].store(nullptr, std::memory_order_release);
            const std::uint32_t k = index[s].load(std::memory_order_relaxed);
            if (k < kMaxTaps && run->tap_nodes[k].load() == this) run->tap_nodes[k].store(nullptr, std::memory_order_release);
        }
}

// The event tables of the listeners the layer adds.
extern const pw_registry_events registry_events;
extern const pw_node_events node_events;
extern const pw_metadata_events default_metadata_events;
extern const pw_metadata_events settings_metadata_events;
extern const pw_core_events core_events;
extern const pw_stream_events io_events;
extern const pw_stream_events tap_events;
extern const pw_filter_events lanes_events;
extern const pw_proxy_events made_link_events;
extern const pw_client_events client_events;
extern const pw_port_events tap_port_events;

}  // namespace korvel::audio
