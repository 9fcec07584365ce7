#pragma once
// The convolver's responses brought to an output's rate on a worker thread of the
// plugin's own, so that nothing that builds or measures its stages waits on the
// resampling. One job at a time: asking for another supersedes the one being worked
// on, which stops within a block of samples and leaves nothing behind.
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
};

// The responses of `impulse` at `rate_hz`, or none when `stop` turned true first.
std::optional<std::vector<std::vector<double>>> prepare(const Impulse& impulse, double rate_hz,
                                                        const std::atomic<bool>* stop = nullptr);

class Preparation {
public:
    Preparation() = default;
    // Stops the job at hand and waits for the worker to end.
    ~Preparation();
    Preparation(const Preparation&) = delete;
    Preparation& operator=(const Preparation&) = delete;

    // Asks for `impulse`, of `generation`, at `rate_hz`; unless that very job is at hand
    // already, the one at hand is dropped.
    void ask(std::shared_ptr<const Impulse> impulse, std::uint64_t generation, double rate_hz);
    // Drops the job at hand, if any.
    void cancel();
    // The prepared responses of `generation` at `rate_hz`, else null; without channels
    // when they could not be made (libsoxr refused the rates, or memory ran out).
    std::shared_ptr<const Responses> ready(std::uint64_t generation, double rate_hz) const;
    // The rate of the job being worked on.
    std::optional<double> working() const;
    // True once for each job that finished since the last call.
    bool take_finished();

private:
    struct Job {
        std::shared_ptr<const Impulse> impulse;
        std::uint64_t generation = 0;
        double rate_hz = 0.0;
        std::shared_ptr<std::atomic<bool>> stop;
    };
    void run();

    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::optional<Job> job_;                   // guarded by lock_
    std::shared_ptr<const Responses> result_;  // guarded by lock_
    bool finished_ = false;                    // guarded by lock_
    bool quit_ = false;                        // guarded by lock_
    std::thread worker_;                       // started at the first job
};

}  // namespace korvel_convolver
