#pragma once
// One measurement run: the microphone into a fresh sample ring while the daemon plays
// its test signal under a short stimulus lease, renewed every 10 ms with a capture
// deadline 80 ms ahead on the stimulus clock, so that the signal ends within 80 ms
// of the last renewal whatever happens here. Once the first lease is granted the run
// waits, a bounded time, until the microphone hears the signal rise above what it
// heard before (the signal starts quietly and rises), and then analyses what it hears
// until a run's length (10 s, room_run_length.h) is in; then the lease is stopped and
// the run returned. Main thread; the microphone's thread only writes the ring, and the
// renewals run on a thread of the run's own (lease_thread.h), so that a busy main
// thread never makes one late.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/client/zov_client.h"
#include "app/measurement/lease_thread.h"
#include "app/measurement/mic_calibration.h"
#include "app/measurement/mic_capture.h"
#include "app/measurement/room_run.h"
#include "app/runtime/observed.h"
#include "app/runtime/task.h"
#include "app/wire/output_profile.h"

namespace korvel::app {

// Nanoseconds of the clock the daemon's test signal keeps its deadlines on: the audio
// server's host time, CLOCK_MONOTONIC (what the PipeWire graph's time stamps use).
std::uint64_t stimulusClockNs();

class RoomCapture {
public:
    static constexpr std::uint64_t kSlots = 262'144;
    static constexpr double kLevelDb = -36;
    // The signal counts as heard once 50 ms of the microphone are 6 dB louder than
    // everything it heard before the first lease (and louder than -100 dBFS); a run that
    // does not hear it within 6 s of that lease ends with notHeard.
    static constexpr double kHeardBlockSeconds = 0.05;
    static constexpr double kHeardAboveDb = 6;
    static constexpr double kHeardFloorDb = -100;
    static constexpr std::chrono::milliseconds kHeardWithin{6000};
    // A capture stream needs the audio server to link it before its first buffer, which on
    // a busy computer takes longer than the 100 ms gap that ends a run once samples flow:
    // a microphone that delivers nothing within 2 s of its start is unavailable.
    static constexpr std::chrono::milliseconds kFirstSamplesWithin{2000};
    // How long the first lease may take: the output korveld plays may rest with nothing
    // playing and wake only for the signal. korveld holds the start until it plays there
    // (at most 1.5 s), and a start it still refuses is asked for again until then.
    static constexpr std::chrono::milliseconds kWakeWithin{2000};
    // How often the lease is renewed. Less of the 80 ms a renewal buys is left to the
    // next one than the deadline says: the engine fills its buffers ahead of the time
    // they play, and ends the signal by the buffer (on PipeWire's 1,024-frame buffers a
    // renewal that reached korveld 61 ms after the one before found it ended, 14 ms
    // before the deadline). Every 10 ms leaves most of what is left for the renewing
    // thread and korveld to be held up on a busy computer.
    static constexpr std::chrono::milliseconds kRenewEvery{10};

    // `client` should answer within 0.1 s (its timeout is set here). `leases` makes the
    // executor each run renews its lease on (a thread of its own unless tests say).
    RoomCapture(std::shared_ptr<MicCapturing> mic, ZovClient client, LeaseThread::Maker leases = {});

    // Refuses with notConfirmed (no confirmation, not speakers, no input), busy (a run in
    // progress); then unavailable, unsafeInput, notHeard, serverGone, microphoneGone (the
    // microphone ended of itself), the daemon's errors or Cancelled.
    Task<RoomRun> run(std::string inputUID, OutputProfile output, bool confirmed, std::optional<MicCalibration> calibration);
    // Any thread.
    void cancel() { cancelled_ = true; }

    Observed<bool> running{false};
    Observed<double> progress{0};
    Observed<double> levelDB{-120};
    Observed<bool> stopFailed{false};
    std::optional<std::uint64_t> controllerGeneration;
    std::optional<std::uint64_t> confirmationDeadlineNs;
    // The stimulus clock the run's deadlines are taken and judged on; tests on virtual time
    // give one that follows their executor. Read from the lease thread: set before a run.
    std::function<std::uint64_t()> clockNs = stimulusClockNs;

private:
    struct LeaseState;
    // On the run's lease thread.
    Task<void> renew(ZovClient client, OutputProfile output, std::shared_ptr<MicMailbox> mailbox,
                     std::shared_ptr<LeaseState> state, std::optional<std::uint64_t> generation,
                     std::optional<std::uint64_t> confirmation);
    Task<void> stopLease();
    Task<void> finish(LeaseThread& leases);
    // Why a run that had started its microphone failed, given what ended it: a cancel
    // stays one; anything else, once the microphone ended of itself, is that end. What
    // the end brings about (the silence, a renewal refused for an output the audio server
    // took with it) can be seen before the end itself is told.
    std::exception_ptr reasonOf(std::exception_ptr failure);

    std::shared_ptr<MicCapturing> mic_;
    ZovClient client_;
    LeaseThread::Maker leases_;
    std::atomic<bool> cancelled_{false};  // written by the main thread, read by the lease thread too
};

}  // namespace korvel::app
