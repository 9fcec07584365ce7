#pragma once
// The audio layer on a real PipeWire server.
//
// - Devices are the server's audio sinks (uid: node.name, name: node.description),
//   with their volume and mute from the node's properties; the default output is the
//   "default" metadata's default sink.
// - Processes are the applications' playback and capture streams, grouped by
//   application.process.id; their app properties are what the streams and their
//   clients name (sandbox app id, application.id, binary, name, the streams' roles).
// - A process tap is a virtual sink made by this client (it dies with the client's
//   connection), named "korvel.tap." and the lowest free number, its "korvel.tap.global"
//   "true" for a tap of every process but the excluded ones; while the tap is read,
//   every stream it captures is moved into it with the "target.object" metadata, so the
//   stream no longer reaches its device. A route to a tap this connection did not make
//   is undone. A global tap that mutes nothing moves no stream: it is read from the
//   main device's monitor, what every stream plays there (the excluded ones too).
// - An aggregate's IO procedure runs in a passive filter node linked from the taps'
//   monitors to the main device, on the device's graph clock, in the same cycle as the
//   streams: the graph suspends when nothing plays. The aggregate's processing latency
//   is the filter's, as the graph's latency reports carry it.
// - Listeners run on one notification thread, after the value changed. The server
//   going away is the layer's restart: every id but the system object's is void, and
//   the layer connects again as soon as a server answers.
//
// Host time is the monotonic clock in nanoseconds, the clock the graph's time stamps use.

#include <memory>
#include <string>

#include "platform/audio/model_server.h"

namespace korvel::audio {

class PipeWireServer final : public ModelServer {
public:
    // Connects to the session's PipeWire server (PIPEWIRE_REMOTE, XDG_RUNTIME_DIR) and
    // reads its graph. Null, with the reason in `why`, when no server answers. A server
    // that answers while its session manager does not is connected to, with a sentence
    // saying so in `waiting`.
    static std::shared_ptr<PipeWireServer> connect(std::string* why = nullptr, std::string* waiting = nullptr);
    ~PipeWireServer() override;
    // Lifts the thread that handles the server's events (a stream's set-up and links, the
    // graph's changes) to the lowest real-time priority, below the audio's own, where the
    // real-time module lets this process have it: on a busy machine an engine's start is
    // a chain of round trips through that thread, each waiting for a core otherwise. The
    // sentence for the log says how it went.
    std::string raise_event_thread();
    PipeWireServer(const PipeWireServer&) = delete;
    PipeWireServer& operator=(const PipeWireServer&) = delete;

    KORVEL_MODEL_SERVER_CALLS
    std::optional<AppProperties> app_properties(ObjectId process) override;

    struct Impl;

private:
    PipeWireServer();
    std::mutex& model_mutex() override;
    Status read_model(Reading reading, ObjectId object, const Address& address, Value& out,
                      const Value* qualifier) override;
    Status model_settable(ObjectId object, const Address& address, bool& settable) override;
    std::unique_ptr<Impl> impl_;
};

}  // namespace korvel::audio
