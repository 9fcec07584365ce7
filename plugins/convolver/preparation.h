#pragma once
// The convolver's responses brought to an output's rate on a worker thread of the
// plugin's own, so that nothing that builds or measures its stages waits on the
// resampling. One job at a time, and at most two waiting or kept (two rates, as while
// the output changes rate): a job for a newer impulse supersedes those for older ones,
// which stop within a block of samples and leave nothing behind.
//
// Threads: every member but the worker's loop is called on the control thread that
// drives the plugin; the worker shares the job and the result under `lock_`.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "plugins/convolver/impulse_file.h"

namespace korvel_convolver {

// One impulse's responses at one rate, each scaled by the ratio of the rates, so that
// taken at a higher rate a response keeps its frequency response.
struct Responses {
    std::uint64_t generation = 0;  // of the impulse they came from
    double rate_hz = 0.0;
    std::vector<std::vector<double>> channels;
    bool failed = false;  // they could not be made
};

// The first `count` responses of `impulse` at `rate_hz`, or none when `stop` turned true
// first.
std::optional<std::vector<std::vector<double>>> prepare(const Impulse& impulse, double rate_hz, std::size_t count,
                                                        const std::atomic<bool>* stop = nullptr);

class Preparation {
public:
    Preparation() = default;
    // Stops the job at hand and waits for the worker to end.
    ~Preparation();
    Preparation(const Preparation&) = delete;
    Preparation& operator=(const Preparation&) = delete;

    // Asks for the first `count` responses of `impulse`, of `generation`, at `rate_hz`
    // (a stage of fewer channels than the file uses no more), unless a job for them is
    // at hand already; jobs for other generations are dropped.
    void ask(std::shared_ptr<const Impulse> impulse, std::uint64_t generation, double rate_hz, std::size_t count);
    // Drops every job at hand.
    void cancel();
    // The prepared responses of `generation` at `rate_hz`, at least `count` of them,
    // else null; `failed`
    // when they could not be made (libsoxr refused the rates, or memory ran out).
    std::shared_ptr<const Responses> ready(std::uint64_t generation, double rate_hz, std::size_t count) const;
    // Whether a job for `rate_hz` is at hand.
    bool working(double rate_hz) const;

private:
    struct Job {
        std::shared_ptr<const Impulse> impulse;
        std::uint64_t generation = 0;
        double rate_hz = 0.0;
        std::size_t count = 0;
        std::shared_ptr<std::atomic<bool>> stop;
    };
    void run();

    static constexpr std::size_t kMostKept = 2;

    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::vector<Job> jobs_;                                 // guarded by lock_; the first is worked on
    std::vector<std::shared_ptr<const Responses>> results_;  // guarded by lock_; the newest last
    bool quit_ = false;                        // guarded by lock_
    std::thread worker_;                       // started at the first job
};

}  // namespace korvel_convolver
