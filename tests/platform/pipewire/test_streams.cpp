/*
 * Tests make and hear sound in a PipeWire graph with this code: a player writes sines and clicks
 * computed from the graph's clock position, and a recorder stores what it hears with that
 * position, the cycle's time and its driver. Sinks to play into come either from a stream that
 * reports a chosen latency or from a node the server makes. Streams are set up and destroyed under
 * the thread loop's lock, while their process callbacks run on the data thread without it. What
 * the callbacks and the other threads share therefore passes through atomics, or is filled in
 * before the stream is connected.
 */
#include "tests/platform/pipewire/test_streams.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/param/latency-utils.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace korvel::testing {

namespace {

// The pod lies in the buffer the builder was given, so it is good only as long as the caller's
// buffer is. The format is interleaved, which is why the process callbacks look at datas[0] alone
// and count two floats to a frame.
const spa_pod* stereo_float(spa_pod_builder& b) {
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = static_cast<std::uint32_t>(kGraphRateHz);
    info.channels = 2;
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    return spa_format_audio_raw_build(&b, SPA_PARAM_EnumFormat, &info);
}

// What both test streams keep: the stream and the graph's position record, through
// which the process callback reads the clock position of the cycle under way (the
// stream's own time restarts at zero and is kept continuous across drivers, so it
// cannot be compared between streams).
struct StreamState {
    pw_stream* stream = nullptr;
    // PipeWire keeps a pointer to this table and to the hook, so both live here beside the stream
    // and not on the stack of the function that connects it.
    pw_stream_events events{};
    spa_hook listener{};
    // Null until the graph hands over its position area, and null again if it takes the area away;
    // the readers below then fall back to a fixed value.
    std::atomic<spa_io_position*> position{nullptr};

    std::uint64_t graph_position() const {
        const spa_io_position* p = position.load(std::memory_order_acquire);
        return p ? p->clock.position : 0;
    }
    std::uint64_t graph_time_ns() const {
        const spa_io_position* p = position.load(std::memory_order_acquire);
        return p ? p->clock.nsec : 0;
    }
    // The node that drives the cycle: the clock's id is its driver's.
    std::uint32_t graph_driver() const {
        const spa_io_position* p = position.load(std::memory_order_acquire);
        // An invalid id stands for no known driver, since zero could be taken for a real id.
        return p ? p->clock.id : SPA_ID_INVALID;
    }
    static void on_io_changed(void* data, std::uint32_t id, void* area, std::uint32_t) {
        // Other io areas are announced through the same callback and are passed over. The release
        // store pairs with the acquire loads above, which run on the data thread.
        if (id == SPA_IO_Position)
            static_cast<StreamState*>(data)->position.store(static_cast<spa_io_position*>(area), std::memory_order_release);
    }
};

// Connects a stereo float stream with its process callback on the graph's thread.
// Loop locked.
void connect_stream(pw_core* core, const char* name, pw_properties* props, pw_direction direction,
                    void (*process)(void*), StreamState& state) {
    state.events.version = PW_VERSION_STREAM_EVENTS;
    state.events.io_changed = &StreamState::on_io_changed;
    state.events.process = process;
    // The stream takes ownership of the properties, so callers must not free them.
    state.stream = pw_stream_new(core, name, props);
    // The callbacks get a StreamState pointer as their data, so a process callback has to cast to
    // StreamState first and from there to its own type.
    pw_stream_add_listener(state.stream, &state.listener, &state.events, &state);
    std::uint8_t buffer[1024];
    spa_pod_builder b;
    spa_pod_builder_init(&b, buffer, sizeof buffer);
    const spa_pod* params[1] = {stereo_float(b)};
    // The params are copied during the call, so the buffer on the stack may go afterwards. Mapped
    // buffers are what give the callbacks a data pointer they can use directly.
    pw_stream_connect(state.stream, direction, PW_ID_ANY,
                      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                   PW_STREAM_FLAG_RT_PROCESS),
                      params, 1);
}

}  // namespace

Connection::Connection() {
    pw_init(nullptr, nullptr);
    loop_ = pw_thread_loop_new("test-pw", nullptr);
    // Streams process on a real-time data thread, as a real application's do: one that
    // a busy machine holds back makes the whole graph skip cycles.
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_), pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
    // From here the loop's own thread is running, so the connect below needs the lock.
    pw_thread_loop_start(loop_);
    pw_thread_loop_lock(loop_);
    // Null when no server can be reached; the classes built on this test core_ and then make no
    // stream or node.
    core_ = pw_context_connect(context_, nullptr, 0);
    pw_thread_loop_unlock(loop_);
}

Connection::~Connection() {
    // The loop is stopped first, without holding its lock, so that nothing runs on its thread
    // during the rest. The core then goes before its context, and the context before the loop it
    // was made on.
    pw_thread_loop_stop(loop_);
    if (core_) pw_core_disconnect(core_);
    pw_context_destroy(context_);
    pw_thread_loop_destroy(loop_);
}

// --- player -------------------------------------------------------------------------

struct Player::Impl : StreamState {
    std::vector<Tone> tones;
    // Runs parallel to tones: amplitudes[k] is the linear level of tones[k], worked out once so
    // that the callback need not call pow.
    std::vector<double> amplitudes;
    std::uint64_t click_period = 0;

    static void on_process(void* data) {
        auto* self = static_cast<Impl*>(static_cast<StreamState*>(data));
        pw_buffer* b = pw_stream_dequeue_buffer(self->stream);
        if (!b) return;
        spa_data& d = b->buffer->datas[0];
        auto* out = static_cast<float*>(d.data);
        if (!out) return;
        // The buffer's room in stereo frames, cut down to what the graph asks for when it says so:
        // 8192 bytes hold 1024 frames, and a request of 256 makes it 256. A request of zero means
        // no wish, and the buffer is filled.
        std::uint32_t frames = d.maxsize / (2 * sizeof(float));
        if (b->requested > 0 && b->requested < frames) frames = static_cast<std::uint32_t>(b->requested);
        // The phase follows the graph's position and not a count of frames written, so a skipped
        // cycle leaves a gap but does not shift the sound after it, and players in the same cycle
        // agree sample for sample.
        const std::uint64_t p0 = self->graph_position();
        for (std::uint32_t i = 0; i < frames; ++i) {
            const std::uint64_t p = p0 + i;
            double v = 0;
            for (std::size_t k = 0; k < self->tones.size(); ++k)
                v += self->amplitudes[k] *
                     std::sin(2 * std::numbers::pi * self->tones[k].freq_hz * static_cast<double>(p) / kGraphRateHz);
            // A click replaces the tones at that frame with full scale. A period of zero means no
            // clicks and also keeps the modulo from dividing by zero. With a period of 48000 and a
            // buffer starting at position 47900, the click falls at i = 100.
            if (self->click_period && p % self->click_period == 0) v = 1.0;
            out[2 * i] = out[2 * i + 1] = static_cast<float>(v);
        }
        // The chunk tells the reader which bytes are valid: 1024 frames are 8192 bytes at a stride
        // of 8.
        d.chunk->offset = 0;
        d.chunk->stride = 2 * sizeof(float);
        d.chunk->size = frames * 2 * sizeof(float);
        pw_stream_queue_buffer(self->stream, b);
    }
};

Player::Player(std::vector<Tone> tones, std::uint64_t click_period, const std::string& name)
    : impl_(std::make_unique<Impl>()) {
    // Tones, levels and click period are all set before the stream is connected, because the
    // callback reads them without a lock.
    impl_->tones = std::move(tones);
    // Decibels to linear amplitude: 0 dBFS gives 1.0 and -20 dBFS gives 0.1.
    for (const Tone& t : impl_->tones) impl_->amplitudes.push_back(std::pow(10.0, t.dbfs / 20.0));
    impl_->click_period = click_period;
    if (!core_) return;
    pw_thread_loop_lock(loop_);
    connect_stream(core_, "test tones",
                                   pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback",
                                                     PW_KEY_MEDIA_ROLE, "Music", PW_KEY_NODE_NAME, name.c_str(),
                                                     nullptr),
                                   PW_DIRECTION_OUTPUT, &Impl::on_process, *impl_);
    pw_thread_loop_unlock(loop_);
}

void Player::set_property(const std::string& key, const std::string& value) {
    // The item only borrows the two strings, which outlive the update call. Only this key is
    // changed; the stream's other properties stay.
    const spa_dict_item item = SPA_DICT_ITEM_INIT(key.c_str(), value.c_str());
    const spa_dict dict = SPA_DICT_INIT(&item, 1);
    pw_thread_loop_lock(loop_);
    if (impl_->stream) pw_stream_update_properties(impl_->stream, &dict);
    pw_thread_loop_unlock(loop_);
}

Player::~Player() {
    // The stream has to go here, while impl_, which its callback uses, and the connection's loop
    // and core still exist.
    pw_thread_loop_lock(loop_);
    if (impl_->stream) pw_stream_destroy(impl_->stream);
    pw_thread_loop_unlock(loop_);
}

// --- recorder -----------------------------------------------------------------------

struct Recorder::Impl : StreamState {
    // All storage is sized up front, so the callback never allocates on the data thread and stored
    // frames never move under a reader. The cycle table has room for cycles of 32 frames or
    // longer: 48000 frames give 1501 entries.
    explicit Impl(std::size_t frames)
        : capacity(frames), samples(frames), right(frames), positions(frames), cycles(frames / 32 + 1) {}
    const std::size_t capacity;  // frames
    std::vector<float> samples;
    std::vector<float> right;
    std::vector<std::uint64_t> positions;
    // Each cycle's first frame, its time and the node that drove it: frame i is heard at
    // its cycle's time plus its place in the cycle.
    struct Cycle {
        std::size_t first;
        std::uint64_t ns;
        std::uint32_t driver;
    };
    std::vector<Cycle> cycles;
    // Frames below this count are complete and are not written again, so they can be read while
    // recording goes on.
    std::atomic<std::size_t> count{0};
    std::atomic<std::size_t> cycle_count{0};
    std::atomic<std::uint32_t> quantum{0};

    static void on_process(void* data) {
        auto* self = static_cast<Impl*>(static_cast<StreamState*>(data));
        pw_buffer* b = pw_stream_dequeue_buffer(self->stream);
        if (!b) return;
        const spa_data& d = b->buffer->datas[0];
        const auto* in = static_cast<const float*>(d.data);
        if (in) {
            const std::uint32_t frames = d.chunk->size / (2 * sizeof(float));
            const std::uint64_t p0 = self->graph_position();
            self->quantum.store(frames, std::memory_order_relaxed);
            std::size_t n = self->count.load(std::memory_order_relaxed);
            const std::size_t c = self->cycle_count.load(std::memory_order_relaxed);
            // A cycle is noted only if at least one of its frames will be stored. That keeps the
            // first frames strictly rising, which the binary search in time_ns relies on.
            if (c < self->cycles.size() && frames > 0 && n < self->capacity) {
                self->cycles[c] = Cycle{n, self->graph_time_ns(), self->graph_driver()};
                // Published before the frame count, so a reader who sees the new frames through
                // frames() also sees the cycle noted for them.
                self->cycle_count.store(c + 1, std::memory_order_release);
            }
            // Recording stops at capacity and keeps the earliest sound: with 47616 of 48000 frames
            // filled, a buffer of 1024 adds 384 and the rest is dropped.
            for (std::uint32_t i = 0; i < frames && n < self->capacity; ++i, ++n) {
                // The chunk's offset is in bytes, hence the division; left samples lie at even
                // places after it and right ones at odd.
                self->samples[n] = in[(d.chunk->offset / sizeof(float)) + 2 * i];
                self->right[n] = in[(d.chunk->offset / sizeof(float)) + 2 * i + 1];
                self->positions[n] = p0 + i;
            }
            self->count.store(n, std::memory_order_release);
        }
        pw_stream_queue_buffer(self->stream, b);
    }
};

Recorder::Recorder(const std::string& sink, double seconds, const std::string& name, bool passive)
    : impl_(std::make_unique<Impl>(static_cast<std::size_t>(seconds * kGraphRateHz))) {
    if (!core_) return;
    pw_thread_loop_lock(loop_);
    pw_properties* props =
        pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Music",
                          PW_KEY_NODE_NAME, name.c_str(), PW_KEY_STREAM_CAPTURE_SINK, "true", nullptr);
    // A passive recorder does not by itself keep the sink it listens to running.
    if (passive) pw_properties_set(props, PW_KEY_NODE_PASSIVE, "true");
    if (!sink.empty()) {
        // With a sink named, the recorder is tied to it and is not moved elsewhere if it goes
        // away; with an empty name the session manager picks the sink.
        pw_properties_set(props, PW_KEY_TARGET_OBJECT, sink.c_str());
        pw_properties_set(props, PW_KEY_NODE_DONT_RECONNECT, "true");
    }
    connect_stream(core_, "test recorder", props, PW_DIRECTION_INPUT, &Impl::on_process, *impl_);
    pw_thread_loop_unlock(loop_);
}

Recorder::~Recorder() {
    pw_thread_loop_lock(loop_);
    if (impl_->stream) pw_stream_destroy(impl_->stream);
    pw_thread_loop_unlock(loop_);
}

// The accessors below do no range check, so an index must be less than a count returned here; the
// acquire load is what makes those frames visible to the caller.
std::size_t Recorder::frames() const { return impl_->count.load(std::memory_order_acquire); }
float Recorder::sample(std::size_t i) const { return impl_->samples[i]; }

float Recorder::right_sample(std::size_t i) const { return impl_->right[i]; }
std::uint64_t Recorder::position(std::size_t i) const { return impl_->positions[i]; }
std::uint64_t Recorder::time_ns(std::size_t i) const {
    const std::size_t n = impl_->cycle_count.load(std::memory_order_acquire);
    const auto begin = impl_->cycles.begin(), end = begin + static_cast<std::ptrdiff_t>(n);
    // Finds the first cycle that starts after frame i; the one before it holds the frame. With
    // cycles starting at 0, 1024 and 2048, frame 1500 belongs to the second, 476 frames in, which
    // at 48000 Hz is 9916666 ns after that cycle's time.
    auto after = std::upper_bound(begin, end, i, [](std::size_t f, const Impl::Cycle& c) { return f < c.first; });
    // Happens only while no cycle has been noted, as the first one starts at frame 0.
    if (after == begin) return 0;
    const Impl::Cycle& cycle = *(after - 1);
    return cycle.ns + static_cast<std::uint64_t>(static_cast<double>(i - cycle.first) * 1e9 / kGraphRateHz);
}
std::optional<std::uint64_t> Recorder::first_driven_by(std::uint32_t driver, std::uint64_t since_ns) const {
    const std::size_t n = impl_->cycle_count.load(std::memory_order_acquire);
    const std::size_t frames = impl_->count.load(std::memory_order_acquire);
    for (std::size_t c = 0; c < n; ++c) {
        const Impl::Cycle& cycle = impl_->cycles[c];
        if (cycle.driver != driver) continue;
        // A cycle ends where the next one starts, and the last one at the frames stored so far.
        const std::size_t end = c + 1 < n ? impl_->cycles[c + 1].first : frames;
        // The search goes frame by frame because since_ns may fall inside a cycle: at 48000 Hz, a
        // cycle at 1000000 ns asked for from 1010000 ns answers with its second frame, at 1020833
        // ns.
        for (std::size_t i = cycle.first; i < end; ++i)
            if (const std::uint64_t t = time_ns(i); t >= since_ns) return t;
    }
    return std::nullopt;
}
// The length of the latest buffer, zero before the first. Relaxed order is enough, as no other
// data is read on the strength of it.
std::uint32_t Recorder::quantum() const { return impl_->quantum.load(std::memory_order_relaxed); }

// --- virtual sink ---------------------------------------------------------------------

// --- late sink ----------------------------------------------------------------------

struct LateSink::Impl {
    pw_stream* stream = nullptr;
    pw_stream_events events{};
    spa_hook listener{};

    static void on_process(void* data) {
        auto* self = static_cast<Impl*>(data);
        // The sound is dropped unread, but the buffer is handed back so that the graph does not
        // run out of them.
        if (pw_buffer* b = pw_stream_dequeue_buffer(self->stream)) pw_stream_queue_buffer(self->stream, b);
    }
};

LateSink::LateSink(const std::string& name, std::uint32_t frames) : impl_(std::make_unique<Impl>()) {
    if (!core_) return;
    pw_thread_loop_lock(loop_);
    impl_->events.version = PW_VERSION_STREAM_EVENTS;
    impl_->events.process = &Impl::on_process;
    // The media class presents this stream as a sink that players can be linked to, and it is
    // connected below without the autoconnect flag, so it does not ask to be linked to a source
    // itself.
    impl_->stream = pw_stream_new(core_, name.c_str(),
                                  pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                    PW_KEY_MEDIA_CLASS, "Audio/Sink", PW_KEY_NODE_NAME, name.c_str(),
                                                    "audio.position", "FL,FR", PW_KEY_PRIORITY_SESSION, "500", nullptr));
    pw_stream_add_listener(impl_->stream, &impl_->listener, &impl_->events, impl_.get());
    std::uint8_t buffer[1024];
    spa_pod_builder b;
    spa_pod_builder_init(&b, buffer, sizeof buffer);
    // Downstream latency, as the graph names it: from its inputs to where it is heard.
    spa_latency_info late = SPA_LATENCY_INFO(SPA_DIRECTION_INPUT);
    // Equal bounds make the latency a fixed one, counted in samples: 4800 is 100 ms at 48000 Hz.
    late.min_rate = late.max_rate = frames;
    // Both pods are built one after the other in the same buffer, which must have room for the
    // two.
    const spa_pod* params[2] = {stereo_float(b), spa_latency_build(&b, SPA_PARAM_Latency, &late)};
    pw_stream_connect(impl_->stream, PW_DIRECTION_INPUT, PW_ID_ANY,
                      static_cast<pw_stream_flags>(PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS), params, 2);
    pw_thread_loop_unlock(loop_);
}

LateSink::~LateSink() {
    pw_thread_loop_lock(loop_);
    if (impl_->stream) pw_stream_destroy(impl_->stream);
    pw_thread_loop_unlock(loop_);
}

VirtualSink::VirtualSink(const std::string& name, const std::string& description) {
    if (!core_) return;
    pw_thread_loop_lock(loop_);
    pw_properties* props = pw_properties_new(
        "factory.name", "support.null-audio-sink", PW_KEY_NODE_NAME, name.c_str(), PW_KEY_NODE_DESCRIPTION,
        description.c_str(), PW_KEY_MEDIA_CLASS, "Audio/Sink", "audio.position", "FL,FR", PW_KEY_OBJECT_LINGER,
        "false", PW_KEY_PRIORITY_SESSION, "500", PW_KEY_PRIORITY_DRIVER, "1000", nullptr);
    // The node lives in the server and this side holds only a proxy, so no process callback is
    // needed here. The request is asynchronous: the sink may not be in the graph yet when the
    // constructor returns.
    node_ = static_cast<pw_proxy*>(
        pw_core_create_object(core_, "adapter", PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, &props->dict, 0));
    // Creating an object only reads the properties, unlike making a stream, so they are still ours
    // to free.
    pw_properties_free(props);
    pw_thread_loop_unlock(loop_);
}

VirtualSink::~VirtualSink() = default;  // the connection's end takes the sink with it

}  // namespace korvel::testing
