#pragma once
// The output's peak level, frame by frame, from the daemon's live spectrum stream: what the
// first-run sound check listens to while a sound plays.

#include <memory>
#include <optional>
#include <string>

#include "app/runtime/task.h"

namespace korvel::app {

class EventStream;

class PeakLevels {
public:
    explicit PeakLevels(std::shared_ptr<EventStream> events);
    // Stops listening: the stream is closed.
    ~PeakLevels();
    PeakLevels(PeakLevels&&) noexcept = default;
    PeakLevels& operator=(PeakLevels&&) noexcept = default;

    // The next frame's peak level in dB (none for a frame that carries none, or that does
    // not read); none once the stream has ended. Throws the stream's failure.
    Task<std::optional<std::optional<double>>> next();

    // The peak level a spectrum frame's data carries: "peakDb" of its "level" object.
    static std::optional<double> peakOf(const std::string& data);

private:
    std::shared_ptr<EventStream> events_;
};

}  // namespace korvel::app
