/*
 * Lists the PipeWire audio sources and captures from one of them as mono float samples. Listing
 * and capture each open a connection with its own loop thread and register their callbacks under
 * that loop's lock. A listing gathers registry objects until the server answers a sync, then takes
 * everything down. A capture runs on by callbacks once opened: buffers go to the caller's sink on
 * the data thread, while state changes and core errors record the first end, which the owner reads
 * without the lock.
 */
#include "platform/audio/pipewire/microphone.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/utils/dict.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/audio/pipewire/connection_lost.h"

namespace korvel::audio {

namespace {

// A connection of its own: a thread loop, a context and the core. A `realtime` one
// processes its streams on a data thread of real-time priority (the client-rt
// configuration, as the engine's own): a capture stream's node is one of the graph's,
// and a cycle it finishes late on a busy computer is a cycle the whole graph skips, a
// gap in the recording.
struct Connection {
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;

    // A step that fails returns early and leaves the later pointers null. Callers test core alone,
    // and the destructor takes down whatever was made.
    explicit Connection(bool realtime) {
        pw_init(nullptr, nullptr);
        loop = pw_thread_loop_new("korvel-mic", nullptr);
        if (!loop) return;
        context = pw_context_new(pw_thread_loop_get_loop(loop),
                                 realtime ? pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr) : nullptr, 0);
        if (!context || pw_thread_loop_start(loop) < 0) return;
        // The loop's thread already runs here, so the connect needs the lock.
        pw_thread_loop_lock(loop);
        core = pw_context_connect(context, nullptr, 0);
        pw_thread_loop_unlock(loop);
    }
    ~Connection() {
        // The thread stops first, so no callback runs while the rest is taken down. The core goes
        // before the context it came from, and the loop goes last because the context works on it.
        if (loop) pw_thread_loop_stop(loop);
        if (core) pw_core_disconnect(core);
        if (context) pw_context_destroy(context);
        if (loop) pw_thread_loop_destroy(loop);
    }
};

// Matches the whole class, so a sink is not listed even though its monitor could be recorded. A
// node with no class is no source.
bool is_source(const spa_dict* props) {
    const char* media_class = spa_dict_lookup(props, PW_KEY_MEDIA_CLASS);
    return media_class && (std::strcmp(media_class, "Audio/Source") == 0 ||
                           std::strcmp(media_class, "Audio/Source/Virtual") == 0);
}

struct Listing {
    Connection* connection = nullptr;
    std::vector<MicrophoneInfo> found;
    // The sequence number of the sync being waited for; on_done ignores the answer to any other.
    int pending = -1;
    bool done = false;
    bool lost = false;  // the server went away before it answered
};

void on_global(void* data, std::uint32_t, std::uint32_t, const char* type, std::uint32_t, const spa_dict* props) {
    auto* listing = static_cast<Listing*>(data);
    if (!props || std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0 || !is_source(props)) return;
    const char* name = spa_dict_lookup(props, PW_KEY_NODE_NAME);
    // A nameless node is skipped, while one that only lacks a description is kept with an empty
    // one.
    if (!name || !*name) return;
    const char* description = spa_dict_lookup(props, PW_KEY_NODE_DESCRIPTION);
    listing->found.push_back({name, description ? description : ""});
}

void on_done(void* data, std::uint32_t id, int seq) {
    auto* listing = static_cast<Listing*>(data);
    if (id == PW_ID_CORE && seq == listing->pending) {
        listing->done = true;
        pw_thread_loop_signal(listing->connection->loop, false);
    }
}

// A server gone before it answered answers nothing more: the wait ends at once.
void on_listing_error(void* data, std::uint32_t id, int, int res, const char*) {
    auto* listing = static_cast<Listing*>(data);
    if (!connection_lost(id, res)) return;
    listing->lost = true;
    pw_thread_loop_signal(listing->connection->loop, false);
}

}  // namespace

std::vector<MicrophoneInfo> list_microphones() {
    Connection c(false);
    if (!c.core) return {};
    Listing listing;
    listing.connection = &c;
    pw_registry_events registry_events{};
    registry_events.version = PW_VERSION_REGISTRY_EVENTS;
    registry_events.global = on_global;
    pw_core_events core_events{};
    core_events.version = PW_VERSION_CORE_EVENTS;
    core_events.done = on_done;
    core_events.error = on_listing_error;
    spa_hook registry_hook{}, core_hook{};
    pw_thread_loop_lock(c.loop);
    pw_registry* registry = pw_core_get_registry(c.core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(registry, &registry_hook, &registry_events, &listing);
    pw_core_add_listener(c.core, &core_hook, &core_events, &listing);
    // The server answers in order, so the reply to this sync follows the globals that existed when
    // the registry was requested. The held lock keeps on_done from running before pending is set.
    listing.pending = pw_core_sync(c.core, PW_ID_CORE, 0);
    timespec until{};
    // An absolute time one second ahead, so wakes that settle nothing do not lengthen the wait.
    pw_thread_loop_get_time(c.loop, &until, 1'000'000'000);
    // The timed wait gives up the loop's lock while it sleeps, which lets the callbacks fill the
    // listing.
    while (!listing.done && !listing.lost)
        if (pw_thread_loop_timed_wait_full(c.loop, &until) != 0) break;
    // The hooks and the listing live on this stack frame, so they are unhooked under the lock
    // before it ends.
    spa_hook_remove(&core_hook);
    spa_hook_remove(&registry_hook);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
    pw_thread_loop_unlock(c.loop);
    // A timeout or a lost server gives an empty list, not the part heard so far.
    return listing.done ? listing.found : std::vector<MicrophoneInfo>{};
}

// The callbacks hold this object's address, so it stays in one heap allocation for the stream's
// life. connection is declared first and therefore destroyed last, after the destructor body has
// destroyed the stream.
struct MicrophoneStream::Impl {
    Connection connection{true};
    pw_stream* stream = nullptr;
    pw_stream_events events{};
    spa_hook listener{};
    pw_core_events core_events{};
    spa_hook core_listener{};
    std::atomic<spa_io_position*> position{nullptr};
    std::uint32_t rate = 0;
    Sink sink = nullptr;
    void* context = nullptr;
    // Whether the stream has streamed: written and read under the loop's lock only.
    bool streamed = false;
    // How the stream ended, written once under the loop's lock; the server's words on
    // it are written before it (release) and never after.
    std::atomic<End> end{End::none};
    char because[256] = {};

    ~Impl() {
        if (!connection.loop) return;
        pw_thread_loop_lock(connection.loop);
        if (stream) pw_stream_destroy(stream);
        stream = nullptr;
        spa_hook_remove(&core_listener);
        pw_thread_loop_unlock(connection.loop);
    }

    // Under the loop's lock: the first end told is the one kept.
    void end_with(End how, const char* words) {
        // Writers hold the lock, so a relaxed read is enough. When the server goes away,
        // serverLost is stored with its words, and the unconnected state that follows finds end
        // set and changes neither.
        if (end.load(std::memory_order_relaxed) != End::none) return;
        // Longer words are cut to 255 characters and the terminator.
        std::snprintf(because, sizeof because, "%s", words ? words : "");
        end.store(how, std::memory_order_release);
    }
    // Told before the stream hears of it (this listener is the core's first): a stream
    // whose server went away also reads as unconnected.
    static void on_core_error(void* data, std::uint32_t id, int, int res, const char* message) {
        if (connection_lost(id, res)) static_cast<Impl*>(data)->end_with(End::serverLost, message);
    }
    // streamed is never taken back, so a disconnect after a pause still reads as sourceGone. The
    // same disconnect before any streaming reads as failed.
    static void on_state_changed(void* data, pw_stream_state, pw_stream_state state, const char* error) {
        auto* self = static_cast<Impl*>(data);
        if (state == PW_STREAM_STATE_STREAMING) self->streamed = true;
        else if (state == PW_STREAM_STATE_ERROR) self->end_with(End::failed, error);
        // Unconnected after it streamed: its source was removed or it was unlinked.
        else if (state == PW_STREAM_STATE_UNCONNECTED) self->end_with(self->streamed ? End::sourceGone : End::failed, error);
    }

    static void on_io_changed(void* data, std::uint32_t id, void* area, std::uint32_t) {
        // A null area is stored too, and blocks made after that are not marked as timed.
        if (id == SPA_IO_Position)
            static_cast<Impl*>(data)->position.store(static_cast<spa_io_position*>(area), std::memory_order_release);
    }
    // Runs on the data thread without the loop's lock, and so does the sink it calls. The sink
    // must not block, and it must finish with the samples before it returns, because the buffer
    // then goes back to the stream.
    static void on_process(void* data) {
        auto* self = static_cast<Impl*>(data);
        pw_buffer* b = pw_stream_dequeue_buffer(self->stream);
        if (!b) return;
        const spa_data& d = b->buffer->datas[0];
        Block block;
        block.channels = 1;
        block.rate = self->rate;
        if (d.data && d.chunk) {
            // The chunk's offset and size are in bytes, so the offset is added before the cast.
            // With one channel a sample is a frame: 4096 bytes make 1024 frames.
            block.samples = reinterpret_cast<const float*>(static_cast<const std::uint8_t*>(d.data) + d.chunk->offset);
            block.frames = d.chunk->size / sizeof(float);
        }
        if (const spa_io_position* p = self->position.load(std::memory_order_acquire)) {
            block.timed = true;
            // Position and duration count in the graph clock's rate, which can differ from the
            // block's.
            block.position = p->clock.position;
            block.cycle = p->clock.duration;
        }
        self->sink(self->context, block);
        pw_stream_queue_buffer(self->stream, b);
    }
};

MicrophoneStream::MicrophoneStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Success means that the connect was accepted, not that samples flow. A source that never starts
// shows up later through ended.
std::unique_ptr<MicrophoneStream> MicrophoneStream::open(const std::string& uid, std::uint32_t rate, Sink sink,
                                                         void* context, std::string* why) {
    auto impl = std::make_unique<Impl>();
    if (!impl->connection.core) {
        if (why) *why = "no PipeWire server answers";
        return nullptr;
    }
    // Set before the stream connects, because the process callback reads them from another thread
    // without a lock.
    impl->rate = rate;
    impl->sink = sink;
    impl->context = context;
    impl->events.version = PW_VERSION_STREAM_EVENTS;
    impl->events.io_changed = &Impl::on_io_changed;
    impl->events.process = &Impl::on_process;
    impl->events.state_changed = &Impl::on_state_changed;
    impl->core_events.version = PW_VERSION_CORE_EVENTS;
    impl->core_events.error = &Impl::on_core_error;
    pw_thread_loop_lock(impl->connection.loop);
    pw_core_add_listener(impl->connection.core, &impl->core_listener, &impl->core_events, impl.get());
    // With reconnecting turned off, a removed source ends the stream instead of moving it to
    // another microphone, so a disconnect can be read as sourceGone.
    impl->stream = pw_stream_new(impl->connection.core, "korvel room measurement",
                                 pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                   PW_KEY_MEDIA_ROLE, "Production", PW_KEY_NODE_NAME,
                                                   "korvel.measurement", PW_KEY_TARGET_OBJECT, uid.c_str(),
                                                   PW_KEY_NODE_DONT_RECONNECT, "true", nullptr));
    int connected = -1;
    if (impl->stream) {
        pw_stream_add_listener(impl->stream, &impl->listener, &impl->events, impl.get());
        spa_audio_info_raw info{};
        // on_process relies on this format: plain floats, one channel, all in the first data
        // plane.
        info.format = SPA_AUDIO_FORMAT_F32;
        info.rate = rate;
        info.channels = 1;
        info.position[0] = SPA_AUDIO_CHANNEL_MONO;
        std::uint8_t buffer[1024];
        spa_pod_builder b;
        spa_pod_builder_init(&b, buffer, sizeof buffer);
        // The built format lies in the stack buffer, which has to last until the connect call
        // returns.
        const spa_pod* params[1] = {spa_format_audio_raw_build(&b, SPA_PARAM_EnumFormat, &info)};
        // Mapped buffers give on_process a readable data pointer, and RT_PROCESS has it called on
        // the data thread.
        connected = pw_stream_connect(impl->stream, PW_DIRECTION_INPUT, PW_ID_ANY,
                                      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                                   PW_STREAM_FLAG_RT_PROCESS),
                                      params, 1);
    }
    // Unlocked before the check below, since a null return destroys impl and so stops the loop's
    // thread. Stopping it with the lock held could wait forever for a thread that needs the lock.
    pw_thread_loop_unlock(impl->connection.loop);
    if (connected < 0) {
        if (why) *why = "the capture stream could not be made";
        return nullptr;
    }
    return std::unique_ptr<MicrophoneStream>(new MicrophoneStream(std::move(impl)));
}

MicrophoneStream::~MicrophoneStream() = default;

MicrophoneStream::End MicrophoneStream::ended() const { return impl_->end.load(std::memory_order_acquire); }

std::string MicrophoneStream::ended_because() const {
    // because is read only after ended has loaded an end with acquire, so its text is complete. It
    // may still be empty when no words came with the end.
    return ended() == End::none ? std::string() : std::string(impl_->because);
}

}  // namespace korvel::audio
