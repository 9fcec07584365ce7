#pragma once
// The microphone as a room run drives it: a source that, once started on an input
// device, pushes every buffer's first channel into a sample ring, and the ring's owner.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/measurement/measurement_error.h"
#include "app/measurement/mic_mailbox.h"
#include "app/runtime/task.h"

namespace korvel::app {

// Owns one sample ring for one run; frees it when released.
class MicMailbox {
public:
    // Throws MeasurementError(unavailable) when no ring can be made.
    explicit MicMailbox(std::uint64_t capacity);
    ~MicMailbox();
    MicMailbox(const MicMailbox&) = delete;
    MicMailbox& operator=(const MicMailbox&) = delete;
    mic_mailbox* box() const { return box_; }
    std::uint64_t capacity() const { return capacity_; }

private:
    mic_mailbox* box_;
    std::uint64_t capacity_;
};

class MicCapturing {
public:
    virtual ~MicCapturing() = default;
    // The rate of the samples being delivered.
    virtual double sampleRate() const = 0;
    // Whether the application may record audio.
    virtual Task<bool> permission() = 0;
    // Throws MeasurementError(busy) while capturing, unavailable for any other failure.
    // The ring must outlive the capture (until `stop`).
    virtual void start(const std::string& uid, std::shared_ptr<MicMailbox> mailbox) = 0;
    virtual void stop() = 0;
    // Why a started capture ended of itself, told as soon as it is known: serverGone,
    // microphoneGone, or unavailable for a capture the audio system refused; none while
    // it delivers or may still start to. Main thread; it never waits.
    virtual std::optional<MeasurementError::Kind> ended() { return std::nullopt; }
};

}  // namespace korvel::app
