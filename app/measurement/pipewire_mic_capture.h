#pragma once
// The microphone through the session's PipeWire: a capture stream of the chosen source
// at 48 kHz whose real-time callback checks each buffer (the rate it started with,
// data present, a known graph position continuing the previous cycle) and pushes its
// samples into the ring; a buffer that fails a check marks the ring failed instead.
// A stream the audio server ends (the server gone, the stream failed, its source
// removed) is told by `ended`, with the server's words in the log.

#include <memory>

#include "app/measurement/mic_capture.h"

namespace korvel::audio {
class MicrophoneStream;
}

namespace korvel::app {

class PipeWireMicCapture final : public MicCapturing {
public:
    static constexpr double kRateHz = 48000;
    PipeWireMicCapture();
    ~PipeWireMicCapture() override;
    double sampleRate() const override { return kRateHz; }
    // A desktop session grants every program its microphones: always true.
    Task<bool> permission() override;
    void start(const std::string& uid, std::shared_ptr<MicMailbox> mailbox) override;
    void stop() override;
    // The stream's end as the server told it, logged once with the server's words.
    std::optional<MeasurementError::Kind> ended() override;

    // The tap's checks, on the audio thread; public for tests of the checks themselves.
    struct Tap {
        mic_mailbox* box = nullptr;
        std::uint32_t rate = 0;
        bool continued = false;
        std::uint64_t next = 0;  // the graph position the next cycle must start at
    };

private:
    std::unique_ptr<Tap> tap_;
    std::shared_ptr<MicMailbox> mailbox_;
    std::unique_ptr<audio::MicrophoneStream> stream_;
    bool endLogged_ = false;
};

}  // namespace korvel::app
