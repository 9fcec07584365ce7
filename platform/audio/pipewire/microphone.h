#pragma once
// Microphones on the session's PipeWire server: the audio sources it offers (uid:
// node.name, name: node.description), and a capture stream from one of them.
//
// A capture stream has a connection of its own and hands each buffer of the source's
// first channel, as 32-bit floats at the rate it asked for, to a plain function on the
// graph's real-time thread, with the graph position of the cycle and the length of the
// cycle before it, by which a gap shows. The function must not block or allocate.
// Should the stream end on the server's side (the server gone, the stream failed, the
// source removed or unlinked), it delivers no more and says so to whoever asks.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korvel::audio {

struct MicrophoneInfo {
    std::string uid;
    std::string name;
};

// The server's audio sources, in the order the server lists them; empty when no server
// answers within a second.
std::vector<MicrophoneInfo> list_microphones();

class MicrophoneStream {
public:
    struct Block {
        const float* samples = nullptr;  // null when the buffer carries no data
        std::size_t frames = 0;
        std::uint32_t channels = 0;
        std::uint32_t rate = 0;          // the negotiated rate
        bool timed = false;              // whether the cycle's position is known
        std::uint64_t position = 0;      // the graph clock position of this cycle
        std::uint64_t cycle = 0;         // the graph clock's length of this cycle
    };
    using Sink = void (*)(void* context, const Block& block);
    // How a stream ended that its owner did not destroy: the server went away (its
    // connection lost), the server failed the stream, or the stream was left without
    // its source after having streamed (the source removed or its link gone).
    enum class End { none, serverLost, failed, sourceGone };

    // Starts capturing the source named `uid` at `rate` Hz; null, with the reason in
    // `why`, when no server answers or the stream cannot be made. Nothing reaches the
    // sink after the stream is destroyed.
    static std::unique_ptr<MicrophoneStream> open(const std::string& uid, std::uint32_t rate, Sink sink, void* context,
                                                  std::string* why = nullptr);
    ~MicrophoneStream();
    // Any thread, without a lock: `none` while the stream lives. Once it tells another,
    // it tells it for good.
    End ended() const;
    // The server's words on the end (none: ""), once `ended` tells one; any thread.
    std::string ended_because() const;
    MicrophoneStream(const MicrophoneStream&) = delete;
    MicrophoneStream& operator=(const MicrophoneStream&) = delete;

    struct Impl;

private:
    explicit MicrophoneStream(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace korvel::audio
